// SPDX-License-Identifier: MIT
// The folder route as a person takes it, in Chromium with a window of its own on an X display
// (Xvfb): the real folder picker, answered with the keyboard by xdotool, the browser's prompt to
// let the page edit files there, and a real folder on disk, which the headless tests' private
// file system stands in for. Run by tests/web_check.sh under xvfb-run.
import assert from 'node:assert/strict';
import {randomBytes} from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {
  answer_folder_picker as pick, browsers, chunk_size, expected, fill_in, final_status, page_url,
  save_screenshot, sha256_of_file, use_deadline, wait_for, windows_named,
} from './browser.mjs';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keyadd-real-folder-'));
after(() => fs.rmSync(work, {recursive: true, force: true}));

function new_folder(name) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder);
  return folder;
}

describe('the folder route in Chromium, with the real picker and a real folder', () => {
  let browser;
  let page;
  let downloads;
  before(async () => {
    browser = await browsers.chromium({headful: true});
    downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  });
  after(async () => {
    await browser?.close();
  });

  async function fresh_page() {
    await page?.close({runBeforeUnload: false});
    page = use_deadline(await browser.newPage());
    page.on('dialog', (dialog) => dialog.accept());  // leaving mid-run: yes
    await page.goto(page_url);
    return page;
  }

  test('a run writes a new file into the folder picked', async () => {
    const page = await fresh_page();
    const folder = new_folder('letters');
    const input = path.join(work, 'letter.txt');
    fs.writeFileSync(input, randomBytes(3 * chunk_size + 17));
    await fill_in(page, {input, key: 'my key'});
    await page.click('#run');
    await pick(page, folder);
    assert.equal(await final_status(page), 'Done. letter.txt.added was written to the folder letters.');
    assert.deepEqual(fs.readdirSync(folder), ['letter.txt.added']);
    assert.equal(sha256_of_file(path.join(folder, 'letter.txt.added')), expected(input, 'my key').sha256);
    await save_screenshot(page, 'chromium-real-folder');
  });

  test('a double click on Run asks for one folder and runs once', async () => {
    const page = await fresh_page();
    const folder = new_folder('double');
    const input = path.join(work, 'double.bin');
    fs.writeFileSync(input, randomBytes(2 * chunk_size));
    await fill_in(page, {input, key: 'k'});
    await page.click('#run', {count: 2});
    await pick(page, folder);
    assert.equal(await final_status(page), 'Done. double.bin.added was written to the folder double.');
    // No second picker, and no download in its place. Looked at once, as anything that did not
    // happen can only be: the run has ended, so a second one would have been asked for already.
    assert.equal(windows_named('Select where this site'), '');
    assert.deepEqual(fs.readdirSync(folder), ['double.bin.added']);
    assert.deepEqual(fs.readdirSync(downloads), []);
  });

  test('a reload mid-run leaves an empty file that the next Run removes', async () => {
    const page = await fresh_page();
    const folder = new_folder('reloaded');
    const input = path.join(work, 'reloaded.bin');
    fs.closeSync(fs.openSync(input, 'w'));
    fs.truncateSync(input, 2 ** 32);  // sparse: reading it takes long enough to be caught
    await fill_in(page, {input, key: 'k'});
    await page.click('#run');
    await pick(page, folder);
    await page.waitForFunction(() => document.getElementById('progress').value > 0, {polling: 20});
    await page.reload();
    // The browser writes through a swap file beside the output, which it removes once the
    // writer is gone.
    let names = [];
    await wait_for('the swap file to go once the page was reloaded', () => {
      names = fs.readdirSync(folder);
      return !names.some((name) => name.endsWith('.crswap'));
    }, undefined, () => `the folder holds ${names.join(', ') || 'nothing'}`);
    assert.deepEqual(names, ['reloaded.bin.added']);
    assert.equal(fs.statSync(path.join(folder, 'reloaded.bin.added')).size, 0);
    // The same name again, into the same folder, which the reloaded tab may still write to.
    const small = path.join(work, 'again', 'reloaded.bin');
    fs.mkdirSync(path.dirname(small));
    fs.writeFileSync(small, randomBytes(1000));
    await fill_in(page, {input: small, key: 'k'});
    await page.click('#run');
    await pick(page, folder, {prompt: false});
    assert.equal(await final_status(page), 'Done. reloaded.bin.added was written to the folder reloaded.');
    assert.deepEqual(fs.readdirSync(folder), ['reloaded.bin.added']);
    assert.equal(sha256_of_file(path.join(folder, 'reloaded.bin.added')), expected(small, 'k').sha256);
  });

  // Chromium refuses, for a real folder, names that some system could not hold: the open is
  // refused, said as the browser's refusal, and nothing is written.
  for (const [label, name] of [['a backslash', 'back\\slash.txt'], ['a colon', 'co:lon.txt'],
                               ['a line end', 'line\nend.txt']]) {
    test(`a name with ${label}, which the browser will not write to a folder, is refused in words`, async () => {
      const page = await fresh_page();
      const folder = new_folder(`names-${label.replaceAll(" ", "-")}`);
      const input = path.join(work, name);
      fs.writeFileSync(input, randomBytes(100));
      await fill_in(page, {input, key: 'k'});
      await page.click('#run');
      await pick(page, folder);
      assert.equal(await final_status(page), `Cannot open output file: ${name}.added (the ` +
                   'browser refuses that name for a file)');
      assert.deepEqual(fs.readdirSync(folder), []);
    });
  }
});
