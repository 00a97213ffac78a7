// SPDX-License-Identifier: MIT
// The built page in headless Chromium and Firefox: the same bytes as keyadd and keysub for a
// table of sizes and keys, each origin and write route, and the runs that must change nothing.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {
  browsers, chunk_size, deadline_ms, expected, fill_in, final_status, finished_download, open_page,
  page_path, page_url, picked_files, plain, private_names, programs, route_of_stand_in, run_page,
  save_screenshot, serve, sha256, sha256_of_file, sleep, use_deadline, wait_for,
} from './browser.mjs';

// The accessibility checker's script, run in the page as the tests' own code.
const axe_source = fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname),
                                             'node_modules/axe-core/axe.min.js'), 'utf8');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'keyadd-page-'));
after(() => fs.rmSync(work, {recursive: true, force: true}));

const keys = {
  ascii: 'my key',
  accented: 'é日本',
  empty: '',
  long: Array.from({length: 10000}, (_, i) => String.fromCharCode(33 + (i * 7) % 94)).join(''),
};
const sizes = [0, 1, chunk_size - 1, chunk_size, chunk_size + 1];
const big_size = 100 * 1024 * 1024;

function input_file(name, size) {
  const file = path.join(work, name);
  if (!fs.existsSync(file)) fs.writeFileSync(file, randomBytes(size));
  return file;
}

// The bytes keyadd (or keysub) writes for this input and key, and their SHA-256.
for (const browser_name of Object.keys(browsers)) {
  describe(`page in ${browser_name}`, () => {
    let browser;
    let server;
    before(async () => {
      browser = await browsers[browser_name]();
      server = await serve(path.dirname(page_path));
    });
    after(async () => {
      await browser?.close();
      await server?.close();
    });

    // A run in a fresh page that must end with "Done." and write exactly these bytes.
    async function check_run({input, key, subtract, stand_in = 'folder', url = page_url,
                              output_name, want, typed}) {
      const downloads = stand_in === 'folder' ? undefined : fs.mkdtempSync(path.join(work, 'dl-'));
      const session = await open_page(browser, url, {stand_in, downloads});
      try {
        const status = await run_page(session.page, {input, key, subtract, typed});
        const route = route_of_stand_in[stand_in];
        assert.equal(status, route === 'folder' ?
          `Done. ${output_name} was written to the folder picked.` :
          `Done. ${output_name} was handed to the browser's downloads, which may change the ` +
          'name (characters that the disk cannot hold, or a number when the name exists).');
        if (route === 'folder') {
          assert.deepEqual(await picked_files(session.page),
                           {[output_name]: {size: want.size, sha256: want.sha256}});
        } else {
          assert.equal(await finished_download(downloads, want.size), output_name);
          assert.equal(sha256_of_file(path.join(downloads, output_name)), want.sha256);
        }
        assert.deepEqual(session.problems, []);
        return session;
      } finally {
        await session.close();
      }
    }

    describe('the same bytes as keyadd and keysub', () => {
      for (const size of sizes) {
        for (const [key_name, key] of Object.entries(keys)) {
          test(`${size} bytes, ${key_name} key: Add, then Subtract back`, async () => {
            const input = input_file(`size-${size}.bin`, size);
            const added = expected(input, key, false);
            await check_run({input, key, output_name: 'size-' + size + '.bin.added', want: added});
            // Subtract takes NAME.added back to NAME.
            const named_added = path.join(work, `${key_name}-${size}.bin.added`);
            fs.copyFileSync(added.file, named_added);
            await check_run({input: named_added, key, subtract: true,
                             output_name: `${key_name}-${size}.bin`,
                             want: {size, sha256: sha256_of_file(input)}});
          });
        }
      }

      test('Subtract of a name without .added gives NAME.subtracted, as keysub writes it', async () => {
        const input = input_file(`plain-${chunk_size + 1}.bin`, chunk_size + 1);
        await check_run({input, key: keys.accented, subtract: true,
                         output_name: `plain-${chunk_size + 1}.bin.subtracted`,
                         want: expected(input, keys.accented, true)});
      });

      test('100 MiB of random bytes, Add and Subtract', async () => {
        const input = input_file('big.bin', big_size);
        await check_run({input, key: keys.ascii, output_name: 'big.bin.added',
                         want: expected(input, keys.ascii, false)});
        await check_run({input, key: keys.ascii, subtract: true,
                         output_name: 'big.bin.subtracted', want: expected(input, keys.ascii, true)});
      });

      test('a key typed on the keyboard is taken as its UTF-8 bytes', async () => {
        const input = input_file('typed.bin', 5000);
        await check_run({input, key: 'é日本 k', typed: true, output_name: 'typed.bin.added',
                         want: expected(input, 'é日本 k', false)});
      });
    });

    describe('each origin and write route', () => {
      for (const origin of ['file', 'http']) {
        for (const stand_in of Object.keys(route_of_stand_in)) {
          test(`${origin}://, ${route_of_stand_in[stand_in]} route`, async () => {
            const input = input_file('route.bin', 3 * chunk_size + 12345);
            const url = origin === 'file' ? page_url : server.url(path.basename(page_path));
            const before_requests = server.requests.length;
            const session = await check_run({input, key: keys.accented, stand_in, url,
                                             output_name: 'route.bin.added',
                                             want: expected(input, keys.accented, false)});
            // The page itself is all that is ever fetched; the worker comes from a blob and the
            // icon from a data: address. (Firefox does not report loading a file: page.)
            const fetched = session.requests.filter((url) => !/^(blob|data):/.test(url));
            assert.deepEqual(fetched, browser_name === 'firefox' && origin === 'file' ? [] : [url]);
            if (origin === 'http') {
              assert.deepEqual(server.requests.slice(before_requests), ['/' + path.basename(page_path)]);
            }
          });
        }
      }

      test('the page fetches nothing but itself and holds no outside address', async () => {
        // The icon's SVG names its XML namespace, which is never fetched.
        const html = fs.readFileSync(page_path, 'utf8').replaceAll('http://www.w3.org/2000/svg', '');
        assert.doesNotMatch(html, /\b(?:https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}/i);
        const session = await open_page(browser, page_url);
        try {
          const resources = await session.page.evaluate(
            () => performance.getEntriesByType('resource').map((entry) => entry.name));
          assert.deepEqual(resources, []);
        } finally {
          await session.close();
        }
      });
    });

    describe('runs that must change nothing', () => {
      test('Cancel mid-way leaves no output and no temporary file', async () => {
        // Sparse, so that it reads fast and takes no room, and large enough to be caught mid-way.
        const input = path.join(work, 'cancel.bin');
        fs.closeSync(fs.openSync(input, 'w'));
        fs.truncateSync(input, 2 ** 32);
        for (const stand_in of ['folder', 'no_folder_picker']) {
          const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
          const session = await open_page(browser, page_url, {stand_in, downloads});
          try {
            const {page} = session;
            await fill_in(page, {input, key: 'k'});
            await page.click('#run');
            await page.waitForFunction(() => document.getElementById('progress').value > 0,
                                       {polling: 20});
            await page.click('#cancel');
            assert.equal(await final_status(page), 'Cancelled; nothing was written.');
            assert.deepEqual(await picked_files(page), {});
            assert.deepEqual(await private_names(page), []);
            // A pause before looking for a download that must not come: it can only miss one.
            await sleep(500);
            assert.deepEqual(fs.readdirSync(downloads), []);
            assert.deepEqual(session.problems, []);
          } finally {
            await session.close();
          }
        }
      });

      for (const change of ['removed', 'shortened', 'lengthened']) {
        test(`a file ${change} after it was chosen is a read error`, async () => {
          const input = path.join(work, `${change}.bin`);
          fs.writeFileSync(input, randomBytes(2 * chunk_size + 7));
          const session = await open_page(browser, page_url, {stand_in: 'folder'});
          try {
            const {page} = session;
            await fill_in(page, {input, key: 'k'});
            if (change === 'removed') fs.rmSync(input);
            else if (change === 'shortened') fs.truncateSync(input, chunk_size);
            else fs.appendFileSync(input, 'more');
            await page.click('#run');
            const status = await final_status(page);
            if (change === 'lengthened' && browser_name === 'firefox') {
              // Firefox cannot tell that a file grew: it reads the file as it was chosen.
              assert.equal(status, 'Done. lengthened.bin.added was written to the folder picked.');
              const as_chosen = path.join(work, 'as-chosen.bin');
              fs.writeFileSync(as_chosen, fs.readFileSync(input).subarray(0, 2 * chunk_size + 7));
              assert.equal((await picked_files(page))['lengthened.bin.added'].sha256,
                           expected(as_chosen, 'k', false).sha256);
              return;
            }
            assert.equal(status, `Cannot read input file: ${change}.bin (it was ` +
                         'changed, moved or removed after it was chosen)');
            assert.deepEqual(await picked_files(page), {});
          } finally {
            await session.close();
          }
        });
      }

      test('an output name that exists is refused and that file left as it was', async () => {
        const input = input_file('exists.bin', 1000);
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          await page.evaluate(async () => {
            const root = await navigator.storage.getDirectory();
            const folder = await root.getDirectoryHandle('picked', {create: true});
            const writable = await (await folder.getFileHandle('exists.bin.added', {create: true}))
              .createWritable();
            await writable.write('precious');
            await writable.close();
            await folder.getDirectoryHandle('exists.bin.subtracted', {create: true});
          });
          const before_files = await picked_files(page);
          for (const subtract of [false, true]) {
            const status = await run_page(page, {input, key: 'k', subtract});
            const name = subtract ? 'exists.bin.subtracted' : 'exists.bin.added';
            assert.equal(status, `Cannot open output file: ${name} (the folder already has a ` +
                         'file of that name, which was left as it was)');
          }
          assert.deepEqual(await picked_files(page), before_files);
          assert.equal(before_files['exists.bin.added'].size, 8);
        } finally {
          await session.close();
        }
      });

      test('the in-memory route refuses a result larger than 1 GiB before reading', async () => {
        const input = path.join(work, 'huge.bin');
        fs.closeSync(fs.openSync(input, 'w'));
        fs.truncateSync(input, 2 ** 30 + 1);
        const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
        const session = await open_page(browser, page_url, {stand_in: 'memory_only', downloads});
        try {
          const status = await run_page(session.page, {input, key: 'k'});
          assert.equal(status, 'Cannot write output file: huge.bin.added (this browser can keep ' +
                       'the result only in memory, which holds at most 1 GiB)');
          assert.deepEqual(fs.readdirSync(downloads), []);
        } finally {
          await session.close();
        }
      });

      test('a load removes every temporary that no open tab holds, and no other file', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'no_folder_picker'});
        const other_tab = use_deadline(await session.context.newPage());
        try {
          const {page} = session;
          await other_tab.goto(page_url);
          const now = Date.now();
          const names = [`keyadd-${now - 25 * 3600 * 1000}-abc.tmp`,  // a closed tab's
                         `keyadd-${now - 60 * 1000}-def.tmp`,  // a reloaded tab's
                         `keyadd-${now - 60 * 1000}-ghi.tmp`,  // another tab's, in use
                         'keyadd-notes.tmp', 'mine.txt'];
          // The other tab holds its temporary as the page does, from before it exists, so that
          // no clean-up (its own at load included) can take it.
          await other_tab.evaluate((name) => new Promise((held) => {
            navigator.locks.request(`keyadd-temporary:${name}`, () => {
              held();
              return new Promise(() => {});
            });
          }), names[2]);
          await page.evaluate(async (names) => {
            const root = await navigator.storage.getDirectory();
            for (const name of names) await root.getFileHandle(name, {create: true});
          }, names);
          await page.reload();
          await page.waitForFunction(async () => {
            const root = await navigator.storage.getDirectory();
            for await (const name of root.keys()) if (/-(abc|def)\.tmp$/.test(name)) return false;
            return true;
          }, {polling: 50, timeout: deadline_ms});
          assert.deepEqual((await private_names(page)).sort(), names.slice(2).sort());
        } finally {
          await other_tab.close();
          await session.close();
        }
      });

      test('Run without a file asks for one', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          await session.page.click('#run');
          assert.equal(await final_status(session.page), 'Choose a file first.');
          assert.deepEqual(await picked_files(session.page), {});
        } finally {
          await session.close();
        }
      });
    });

    describe('no result outlives its tab', () => {
      // Another page of the same origin, which lists the private file system as any page could.
      const probe = path.join(work, 'elsewhere', 'probe.html');
      fs.mkdirSync(path.dirname(probe), {recursive: true});
      fs.writeFileSync(probe, '<!DOCTYPE html><title>probe</title>');

      async function names_seen_from_elsewhere(context) {
        const page = use_deadline(await context.newPage());
        try {
          await page.goto(pathToFileURL(probe).href);
          return await private_names(page);
        } finally {
          await page.close();
        }
      }

      // Leaves a page as a person may: closing its tab, going elsewhere, or reloading it. Leaving
      // while the page may still need its result asks first, and the person says yes.
      async function leave(page, how) {
        page.on('dialog', (dialog) => dialog.accept());
        if (how === 'close') await page.close({runBeforeUnload: false});
        else if (how === 'navigate') await page.goto(pathToFileURL(probe).href);
        else await page.reload();
      }

      // Starts a run of a large file into the stand-in folder and reloads the page mid-run.
      async function reload_mid_run(page) {
        await fill_in(page, {input: big, key: 'k'});
        await page.click('#run');
        await page.waitForFunction(() => document.getElementById('progress').value > 0,
                                   {polling: 20});
        await leave(page, 'reload');
      }

      const big = path.join(work, 'leave.bin');
      fs.closeSync(fs.openSync(big, 'w'));
      fs.truncateSync(big, 2 ** 32);  // sparse: caught mid-run
      for (const how of ['close', 'navigate', 'reload']) {
        for (const when of ['mid-run', 'after the download was handed over']) {
          test(`${how} ${when}: the next load leaves nothing in the private file system`, async () => {
            const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
            const session = await open_page(browser, page_url, {stand_in: 'no_folder_picker',
                                                                downloads});
            try {
              const {page} = session;
              const small = input_file('handed-over.bin', 3 * chunk_size);
              await fill_in(page, {input: when === 'mid-run' ? big : small, key: 'k'});
              await page.click('#run');
              if (when === 'mid-run') {
                await page.waitForFunction(() => document.getElementById('progress').value > 0,
                                           {polling: 20});
              } else {
                assert.match(await final_status(page), /^Done\./);
                assert.match(await page.$eval('#result-hint', (line) => line.textContent),
                             /^Until the download is saved, the result waits in this browser's storage for this page, for 4 minutes at most or until the next Run; closing this tab first abandons it\.$/);
              }
              assert.equal((await private_names(page)).length, 1);
              await leave(page, how);
              const again = use_deadline(await session.context.newPage());
              await again.goto(page_url);
              await again.waitForFunction(async () => {
                for await (const name of (await navigator.storage.getDirectory()).keys()) {
                  if (name.endsWith('.tmp')) return false;
                }
                return true;
              }, {polling: 50, timeout: deadline_ms});
              await again.close();
              assert.deepEqual(await names_seen_from_elsewhere(session.context), []);
            } finally {
              await session.close();
            }
          });
        }
      }

      // Without waiting for keyadd.html to be opened again, which may be never.
      for (const how of ['close', 'navigate']) {
        test(`${how} after the download was handed over: the result goes with the page`, async (t) => {
          const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
          const session = await open_page(browser, page_url, {stand_in: 'no_folder_picker',
                                                              downloads});
          try {
            const {page} = session;
            await fill_in(page, {input: input_file('goes.bin', 3 * chunk_size), key: 'k'});
            await page.click('#run');
            assert.match(await final_status(page), /^Done\./);
            assert.equal((await private_names(page)).length, 1);
            await leave(page, how);
            let seen;
            const gone = async () => (seen = await names_seen_from_elsewhere(session.context)).length === 0;
            if (browser_name === 'firefox' && how === 'close') {
              // As the README says: Firefox may end a closing tab before the removal is done;
              // the next load removes it (the tests above). Either way passes, so a few seconds
              // to see which is all this waits.
              const deadline = Date.now() + 5000;
              while (!await gone() && Date.now() < deadline) await sleep(100);
              if (seen.length > 0) t.diagnostic('Firefox closed the tab before its result was removed');
              return;
            }
            await wait_for('the result to go with its page', gone, undefined,
                           () => `the private file system holds ${seen.join(', ')}`);
          } finally {
            await session.close();
          }
        });
      }

      test('the next Run removes the empty output that a reload mid-run left in the folder', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          await reload_mid_run(page);
          assert.deepEqual(await picked_files(page), {'leave.bin.added': {size: 0, sha256: sha256('')}});
          // The same file again: never refused for the empty file, which goes.
          const input = path.join(work, 'leave-again', 'leave.bin');
          fs.mkdirSync(path.dirname(input), {recursive: true});
          fs.writeFileSync(input, 'the same name again '.repeat(250));
          assert.equal(await run_page(page, {input, key: 'k'}),
                       'Done. leave.bin.added was written to the folder picked.');
          const want = expected(input, 'k', false);
          assert.deepEqual(await picked_files(page),
                           {'leave.bin.added': {size: want.size, sha256: want.sha256}});
        } finally {
          await session.close();
        }
      });

      test('a file with something in it is never removed as an unfinished output', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          await reload_mid_run(page);
          // Someone puts content in that name before the next Run.
          await page.evaluate(async () => {
            const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('picked');
            const writable = await (await folder.getFileHandle('leave.bin.added')).createWritable();
            await writable.write('precious');
            await writable.close();
          });
          const status = await run_page(page, {input: big, key: 'k'});
          assert.equal(status, 'Cannot open output file: leave.bin.added (the folder already has a ' +
                       'file of that name, which was left as it was)');
          assert.equal((await picked_files(page))['leave.bin.added'].sha256, sha256('precious'));
        } finally {
          await session.close();
        }
      });
    });

    describe('one Run is one run', () => {
      // The stand-in picker answers only once the test says so, so that the run is still going
      // when the second press comes, however fast the machine: a run that ended before it
      // would rightly let it start another. Resolves once the presses are done, with how many
      // times a folder was asked for by then.
      async function while_the_picker_waits(page, press) {
        await page.evaluate(() => {
          const pick = window.showDirectoryPicker;
          window.picks = 0;
          window.showDirectoryPicker = (...args) => {
            window.picks += 1;
            return new Promise((resolve) => { window.answer_picker = () => resolve(pick(...args)); });
          };
        });
        await press();
        await page.waitForFunction(() => window.picks > 0, {polling: 20});
        const picks = await page.evaluate(() => window.picks);
        await page.evaluate(() => window.answer_picker());
        return picks;
      }

      test('a double click on Run starts one run', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const input = input_file('double.bin', 2 * chunk_size);
          await fill_in(page, {input, key: 'k'});
          assert.equal(await while_the_picker_waits(page, () => page.click('#run', {count: 2})), 1);
          assert.equal(await final_status(page), 'Done. double.bin.added was written to the folder picked.');
          const want = expected(input, 'k', false);
          assert.deepEqual(await picked_files(page),
                           {'double.bin.added': {size: want.size, sha256: want.sha256}});
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });

      test('Enter pressed twice, or held, starts one run and cancels nothing', async () => {
        for (const keys of ['twice', 'held']) {
          const session = await open_page(browser, page_url, {stand_in: 'folder'});
          try {
            const {page} = session;
            const input = input_file('enter.bin', 3 * chunk_size);
            await fill_in(page, {input, key: 'k'});
            await page.focus('#run');
            if (keys === 'twice') {
              assert.equal(await while_the_picker_waits(page, async () => {
                await page.keyboard.press('Enter');
                await page.keyboard.press('Enter');
              }), 1);
            } else {
              // Held longer than the run or not, its repeats must start nothing: no wait here.
              await page.keyboard.down('Enter');
              await page.keyboard.down('Enter');  // repeats, as a held key does
              await page.keyboard.up('Enter');
            }
            assert.equal(await final_status(page), 'Done. enter.bin.added was written to the folder picked.', keys);
            assert.equal(await page.evaluate(() => document.activeElement.id), 'run');
            assert.equal(Object.keys(await picked_files(page)).length, 1);
          } finally {
            await session.close();
          }
        }
      });

      test('a picker that fails says so and never downloads instead', async () => {
        const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
        const session = await open_page(browser, page_url, {downloads});
        try {
          const {page} = session;
          await page.evaluate(() => {
            window.showDirectoryPicker = async () => {
              throw new DOMException('no', 'SecurityError');
            };
          });
          assert.equal(await run_page(page, {input: input_file('picker.bin', 100), key: 'k'}),
                       'Cannot open output file: picker.bin.added (the folder could not be ' +
                       'chosen: the browser does not allow it here)');
          // A pause before looking for a download that must not come: it can only miss one.
          await sleep(500);
          assert.deepEqual(fs.readdirSync(downloads), []);
        } finally {
          await session.close();
        }
      });
    });

    describe('names as the user will find them', () => {
      test('a download is typed, so that no ending is guessed from its bytes', async () => {
        const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
        const session = await open_page(browser, page_url, {stand_in: 'no_folder_picker', downloads});
        try {
          const input = path.join(work, 'report.added');
          fs.writeFileSync(input, 'Plain words, which a browser would take for text.\n'.repeat(50));
          assert.match(await run_page(session.page, {input, key: '', subtract: true}), /^Done\. report was/);
          assert.equal(await finished_download(downloads, fs.statSync(input).size), 'report');
        } finally {
          await session.close();
        }
      });

      test('a long name keeps its extensions within 240 bytes, and the page says which', async () => {
        const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
        const session = await open_page(browser, page_url, {stand_in: 'no_folder_picker', downloads});
        try {
          const {page} = session;
          const input = path.join(work, `${'é'.repeat(123)}.txt`);  // 250 bytes of UTF-8
          fs.writeFileSync(input, randomBytes(3000));
          const name = `${'é'.repeat(115)}.txt.added`;  // 240 bytes
          await fill_in(page, {input, key: 'k'});
          assert.equal(plain(await page.$eval('#output-name', (line) => line.textContent)),
                       `Run writes ${name}, its name shortened to 240 bytes.`);
          await page.click('#run');
          assert.match(await final_status(page), new RegExp(`^Done\\. ${name} was handed`));
          assert.equal(await finished_download(downloads, 3000), name);
        } finally {
          await session.close();
        }
      });

      // A name's own U+2069 would close the page's isolation, and its U+202E reverse the rest,
      // showing "inv" + "exe.txt_ecio" for a program: its direction controls show as escapes.
      test('every file name shown is isolated, its own direction controls shown as escapes', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const input = path.join(work, 'inv\u2069\u202Eoice_txt.exe');
          fs.writeFileSync(input, randomBytes(100));
          await fill_in(page, {input, key: 'k'});
          const shown = '\u2068inv<U+2069><U+202E>oice_txt.exe.added\u2069';
          assert.equal(await page.$eval('#output-name', (line) => line.textContent),
                       `Run writes ${shown}.`);
          assert.equal(await page.$eval('#file-hint', (line) => line.textContent),
                       '\u2068inv<U+2069><U+202E>oice_txt.exe\u2069, 100 bytes');
          await page.click('#run');
          await final_status(page);
          assert.equal(await page.$eval('#status', (line) => line.textContent),
                       `Done. ${shown} was written to the folder \u2068picked\u2069.`);
          // The file itself keeps its name.
          assert.deepEqual(Object.keys(await picked_files(page)), ['inv\u2069\u202Eoice_txt.exe.added']);
          await save_screenshot(page, `${browser_name}-direction-controls`);
        } finally {
          await session.close();
        }
      });

      // Which names a folder holds is the browser's and the disk's to say: the private file
      // system of Chromium takes no backslash, Firefox's does. Refused, it is said in words.
      test('a name the folder cannot hold is refused in words', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const input = path.join(work, 'back\\slash.txt');
          fs.writeFileSync(input, randomBytes(100));
          const status = await run_page(session.page, {input, key: 'k'});
          if (status.startsWith('Done.')) {
            assert.equal(status, 'Done. back\\slash.txt.added was written to the folder picked.');
            return;
          }
          assert.equal(status, 'Cannot open output file: back\\slash.txt.added (the browser ' +
                       'refuses that name for a file)');
          assert.deepEqual(await picked_files(session.page), {});
        } finally {
          await session.close();
        }
      });

      test('a dropped folder is refused; two dropped files are for Find the key alone', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const drop = (names, folder) => page.evaluate((names, folder) => {
            const data = new DataTransfer();
            for (const name of names) data.items.add(new File(['bytes'], name));
            if (folder) DataTransferItem.prototype.webkitGetAsEntry = () => ({isDirectory: true});
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true,
                                                          cancelable: true}));
          }, names, folder);
          await drop(['first.txt', 'second.txt'], false);
          assert.equal(plain(await page.$eval('#file-hint', (line) => line.textContent)),
                       '2 files: first.txt, second.txt; 10 bytes in all');
          const one_at_a_time = 'Add and Subtract take one file at a time; Find the key takes ' +
            'several.';
          assert.equal(await page.$eval('#output-name', (hint) => hint.textContent), one_at_a_time);
          // Run with them in Add is refused in words, and writes nothing.
          await page.click('#run');
          assert.equal(await page.$eval('#status', (line) => line.textContent), one_at_a_time);
          assert.equal(await page.$eval('#status', (line) => line.classList.contains('failed')),
                       true);
          assert.deepEqual(await picked_files(page), {});
          await page.click('#mode-find');
          assert.equal(await page.$eval('#output-name', (hint) => hint.textContent),
                       'Run reads the 2 files and shows their key; it writes nothing.');
          await drop(['photos'], true);
          assert.equal(plain(await page.$eval('#status', (line) => line.textContent)),
                       'Cannot read input file: photos (a folder: only a file can be transformed)');
          assert.match(plain(await page.$eval('#file-hint', (line) => line.textContent)),
                       /^2 files: first\.txt, second\.txt; /);
        } finally {
          await session.close();
        }
      });
    });

    describe('a key is the bytes it was given', () => {
      // The field would turn a line end into a space, or drop it: the paste is refused instead.
      test('a pasted key with a line end is refused, and one without it taken', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          // Chromium takes the text from clipboardData, Firefox from its own dataType and data.
          const paste = (text) => page.evaluate((text) => {
            const data = new DataTransfer();
            data.setData('text/plain', text);
            const event = new ClipboardEvent('paste', {clipboardData: data, dataType: 'text/plain',
                                                       data: text, bubbles: true, cancelable: true});
            return {taken: document.getElementById('key').dispatchEvent(event),
                    status: document.getElementById('status').textContent};
          }, text);
          for (const text of ['line1\nline2\n', 'one\r\ntwo', 'secret\n', '\r']) {
            assert.deepEqual(await paste(text), {taken: false, status: 'The pasted key was not ' +
              'taken: it holds a line end, which the Key field cannot keep, so the key would be ' +
              'other bytes than the ones pasted. Paste it without the line end.'}, JSON.stringify(text));
          }
          await page.evaluate(() => { document.getElementById('status').textContent = ''; });
          assert.deepEqual(await paste('one line, with\ttab'), {taken: true, status: ''});
        } finally {
          await session.close();
        }
      });
    });

    describe('any size, said truly', () => {
      test('a result larger than the room the browser keeps is refused before reading', async () => {
        const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
        const session = await open_page(browser, page_url, {stand_in: 'no_folder_picker', downloads});
        try {
          const {page} = session;
          // The estimate the browser gives, as a small quota would make it.
          await page.evaluate(() => {
            navigator.storage.estimate = async () => ({quota: 10 * 2 ** 20, usage: 2 ** 20});
            navigator.storage.persisted = async () => false;
            navigator.storage.persist = async () => false;
          });
          const input = path.join(work, 'large.bin');
          fs.closeSync(fs.openSync(input, 'w'));
          fs.truncateSync(input, 64 * 2 ** 20);
          assert.equal(await run_page(page, {input, key: 'k'}),
                       'Cannot write output file: large.bin.added (this browser keeps at most ' +
                       '9.0 MiB for this page, and the result is 64.0 MiB)');
          assert.deepEqual(await private_names(page), []);
          assert.deepEqual(fs.readdirSync(downloads), []);
        } finally {
          await session.close();
        }
      });

      // Firefox asks the person whether the page may keep more: the page says that it waits, and
      // Cancel ends the run then; an answer given afterwards starts nothing.
      test('while the browser asks to keep more, the page says so, and Cancel ends the run', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'no_folder_picker'});
        try {
          const {page} = session;
          await page.evaluate(() => {
            navigator.storage.estimate = async () => ({quota: 10 * 2 ** 20, usage: 2 ** 20});
            navigator.storage.persisted = async () => false;
            navigator.storage.persist = () => new Promise((answer) => { window.answer = answer; });
          });
          const input = path.join(work, 'asking.bin');
          fs.closeSync(fs.openSync(input, 'w'));
          fs.truncateSync(input, 64 * 2 ** 20);
          await fill_in(page, {input, key: 'k'});
          await page.click('#run');
          await page.waitForFunction(() => typeof window.answer === 'function', {polling: 20});
          assert.equal(plain(await page.$eval('#status', (line) => line.textContent)),
                       'The result needs 64.0 MiB and this browser keeps 9.0 MiB for this page: ' +
                       'waiting for your answer to the browser\'s question whether it may keep ' +
                       'more. Cancel ends the run.');
          assert.equal(await page.$eval('#cancel', (button) => button.hidden || button.disabled), false);
          await page.click('#cancel');
          assert.equal(await final_status(page), 'Cancelled; nothing was written.');
          await page.evaluate(() => {
            navigator.storage.estimate = async () => ({quota: 2 ** 40, usage: 0});
            window.answer(true);
          });
          // A pause before looking for a run that the late answer must not start: it can only
          // miss one.
          await sleep(500);
          assert.equal(await page.$eval('#status', (line) => line.textContent),
                       'Cancelled; nothing was written.');
          assert.equal(await page.$eval('#progress', (bar) => bar.value), 0);
          assert.deepEqual(await private_names(page), []);
        } finally {
          await session.close();
        }
      });

      // Firefox with a small quota, as a full profile has: its own estimate refuses the file
      // before reading; and where the estimate is wrong, the run says so and leaves nothing.
      test('Firefox: the quota is said before reading, and a run that meets it leaves nothing', async (t) => {
        if (browser_name !== 'firefox') {
          t.skip('the quota is set by a Firefox preference');
          return;
        }
        const small = await browsers.firefox({prefs: {
          'dom.quotaManager.temporaryStorage.fixedLimit': 20480,  // KiB: 10 MiB for a page
          'dom.storageManager.prompt.testing': true,  // asked to keep more, the person says no
          'dom.storageManager.prompt.testing.allow': false,
        }});
        try {
          const input = path.join(work, 'quota.bin');
          fs.closeSync(fs.openSync(input, 'w'));
          fs.truncateSync(input, 64 * 2 ** 20);
          const session = await open_page(small, page_url, {stand_in: 'no_folder_picker'});
          const {page} = session;
          assert.match(await run_page(page, {input, key: 'k'}),
                       /^Cannot write output file: quota\.bin\.added \(this browser keeps at most [0-9.]+ MiB for this page, and the result is 64\.0 MiB\)$/);
          assert.deepEqual(await private_names(page), []);
          await page.evaluate(() => {
            navigator.storage.estimate = async () => ({quota: 2 ** 40, usage: 0});
          });
          await page.click('#run');
          assert.equal(await final_status(page), 'Cannot write output file: quota.bin.added ' +
                       '(the browser has no more room for this page)');
          assert.deepEqual(await private_names(page), []);
          await session.close();
        } finally {
          await small.close();
        }
      });
    });

    describe('as a person sees and uses it', () => {
      test('labels, the key hidden until shown, and the keyboard alone', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const labels = await page.evaluate(() => [...document.querySelectorAll('label, legend')]
            .map((label) => label.textContent.trim()));
          assert.deepEqual(labels, ['File', 'Key', 'Show key', 'Mode', 'Add', 'Subtract', 'Find the key',
                                    'Progress']);
          assert.equal(await page.$eval('#status', (line) => line.getAttribute('role')), 'status');

          // Tab from the top reaches every control in order, each with a visible outline.
          const reached = [];
          for (let i = 0; i < 5; i += 1) {
            await page.keyboard.press('Tab');
            reached.push(await page.evaluate(() => {
              const element = document.activeElement;
              const style = getComputedStyle(element);
              const outlined = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
              return {id: element.id, outlined};
            }));
          }
          assert.deepEqual(reached, ['file', 'key', 'show-key', 'mode-add', 'run']
            .map((id) => ({id, outlined: true})));

          // The key is hidden as typed until Show key is ticked, from the keyboard too.
          assert.equal(await page.$eval('#key', (field) => field.type), 'password');
          await page.focus('#show-key');
          await page.keyboard.press(' ');
          assert.equal(await page.$eval('#key', (field) => field.type), 'text');
          await page.keyboard.press(' ');
          assert.equal(await page.$eval('#key', (field) => field.type), 'password');

          // The keyboard alone runs it: Enter in the key field.
          const input = input_file('keyboard.bin', 4321);
          await (await page.$('#file')).uploadFile(input);
          await page.focus('#key');
          await page.keyboard.type('kb');
          await page.keyboard.press('Enter');
          assert.match(await final_status(page), /^Done\./);
          assert.equal((await picked_files(page))['keyboard.bin.added'].sha256,
                       expected(input, 'kb', false).sha256);
          // The field that Enter was pressed in has the keyboard again.
          assert.equal(await page.evaluate(() => document.activeElement.id), 'key');
        } finally {
          await session.close();
        }
      });

      for (const [look, viewport] of [['light', {width: 1024, height: 800}],
                                      ['dark', {width: 1024, height: 800}],
                                      ['narrow', {width: 320, height: 800}]]) {
        test(`screenshot: ${look}`, async () => {
          // The dark look needs a browser of its own: Firefox takes it only as a preference.
          const dark_browser = look === 'dark' ? await browsers[browser_name]({dark: true}) : null;
          const session = await open_page(dark_browser ?? browser, page_url,
                                          {stand_in: 'folder', viewport});
          try {
            const {page} = session;
            const dark = await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
            assert.equal(dark, look === 'dark');
            const input = input_file('a letter to my friend.txt', 3 * chunk_size);
            assert.match(await run_page(page, {input, key: 'my key'}), /^Done\./);
            // Nothing runs off the side at 320 px.
            assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth));
            await save_screenshot(page, `${browser_name}-${look}`);
            assert.deepEqual(session.problems, []);
          } finally {
            await session.close();
            await dark_browser?.close();
          }
        });
      }
    });

    // Find the key: the same analysis as keyfind, reading the file and writing nothing; its
    // key goes to Subtract with one click, as text where it can be typed, as bytes otherwise.
    describe('find the key', () => {
      // Prose, so that the key shows: the licence text that every Debian machine has, twice.
      const licence = fs.readFileSync('/usr/share/common-licenses/GPL-3');
      const original = path.join(work, 'letter.txt');
      if (!fs.existsSync(original)) fs.writeFileSync(original, Buffer.concat([licence, licence]));

      async function find_in(page, ...inputs) {
        await (await page.$('#file')).uploadFile(...inputs);
        await page.click('#mode-find');
        assert.equal(await page.$eval('#output-name', (hint) => hint.textContent),
                     inputs.length === 1 ? 'Run reads the file and shows its key; it writes nothing.' :
                     `Run reads the ${inputs.length} files and shows their key; it writes nothing.`);
        // It takes no key, and says what it does where the other modes say where they write.
        assert.equal(await page.$eval('#key-field', (field) => field.hidden), true);
        assert.equal(await page.$eval('#route-hint', (hint) => hint.textContent),
                     'Find the key reads the file and writes nothing; the key it finds can go ' +
                     'to Subtract.');
        await page.click('#run');
        const status = await final_status(page);
        // The key line stands once, under The key found; the status line says the run is done.
        const line = await page.$eval('#found-key', (key_line) => key_line.textContent);
        if (await page.$eval('#found-others', (list) => list.hidden)) {
          assert.equal(status, line.startsWith('No key found') ? 'Done: no key found.' :
            `Done: a key found, ${/\), sure: /.test(line) ? 'sure' : 'a guess'}.`);
        }
        assert.doesNotMatch(line, /[\u2066-\u2069]/u);
        return line;
      }

      // keyfind's report for these files, its lines.
      function keyfind_lines(...files) {
        try {
          return execFileSync(path.join(programs, 'keyfind'), files, {encoding: 'utf8'})
            .split('\n');
        } catch (error) {
          return error.stdout.split('\n');
        }
      }

      // Notes of 150 bytes of the licence, each keyed as its own file.
      function notes_under(name, key, from, count) {
        return Array.from({length: count}, (_, index) => {
          const note = path.join(work, `${name}${index}.txt`);
          const start = from + 700 * index;
          fs.writeFileSync(note, licence.subarray(start, start + 150));
          execFileSync(path.join(programs, 'keyadd'), [note, `${note}.added`, key],
                       {stdio: 'ignore'});
          return `${note}.added`;
        });
      }

      test('several files under one key: one key for them all, as keyfind gives it', async () => {
        const notes = notes_under('note', 'one shared key!!', 3000, 12);
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const line = await find_in(page, ...notes);
          const report = keyfind_lines(...notes);
          assert.equal(report[0], 'The 12 files share one key.');
          assert.equal(await page.$eval('#found-summary', (text) => text.textContent), report[0]);
          assert.equal(line, report[1].replace(/^Key: '(.*)' /u, 'Key: $1 '));
          assert.match(line, /^Key: one shared key!! \(16 bytes\), sure: /u);
          assert.equal(await page.$eval('#found-files', (files) => files.hidden), true);
          assert.equal(await page.$eval('#found-others', (list) => list.hidden), true);
          assert.equal(plain(await page.$eval('#found-start-label', (label) => label.textContent)),
                       'The first bytes of the original of note0.txt.added:');
          assert.equal(await page.$eval('#found-start', (text) => text.textContent),
                       licence.subarray(3000, 3150).toString());
          // Notes of 150 bytes hold a key of up to 74 bytes: the plot and its caption end there.
          assert.equal(await page.$$eval('#found-plot rect', (bars) =>
            Math.max(...bars.map((bar) => Number(bar.getAttribute('x'))))) < 74, true);
          assert.match(await page.$eval('#found-plot-caption', (caption) => caption.textContent),
                       /at each key\s+length from 1 to 74, in standard deviations/u);
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });

      test('several files under two keys: a group for each, and Subtract takes one', async () => {
        const notes = [...notes_under('part', 'one shared key!!', 3000, 12),
                       ...notes_under('memo', 'other', 20000, 12)];
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const line = await find_in(page, ...notes);
          assert.equal(await final_status(page),
                       'Done: 2 groups of files, each with a key of its own, all sure.');
          assert.equal(await page.$eval('#found-summary', (text) => text.textContent),
                       'The 24 files come in 2 groups, each with a key of its own.');
          // The first file's group first, its files named as keyfind names them.
          const named = (prefix) => `Files: ${Array.from({length: 12}, (_, index) =>
            `${prefix}${index}.txt.added`).join(', ')}`;
          assert.equal(plain(await page.$eval('#found-files', (files) => files.textContent)),
                       named('part'));
          assert.match(line, /^Key: one shared key!! \(16 bytes\), sure: /u);
          const others = await page.$$eval('#found-others li', (items) =>
            items.map((item) => [...item.querySelectorAll('p')].map((p) => p.textContent)));
          assert.deepEqual(others.map(([files, key]) => [plain(files), key]),
                           [[named('memo'), 'Key: other (5 bytes), sure: every column agrees.']]);
          // keyfind names the same groups with the same keys.
          const report = keyfind_lines(...notes).filter((text) => text.startsWith('Key: '));
          assert.deepEqual(report.map((text) => text.replace(/^Key: '(.*)' /u, 'Key: $1 ')).sort(),
                           [line, others[0][1]].sort());
          await save_screenshot(page, `${browser_name}-found-groups`);
          // The key goes to Subtract, which takes one file: Run says so and writes nothing.
          await page.click('#use-key');
          assert.equal(await page.$eval('#status', (text) => text.textContent),
                       'Subtract with the key found is chosen: choose one of the files, then ' +
                       'press Run.');
          await page.click('#run');
          assert.equal(await page.$eval('#status', (text) => text.textContent),
                       'Add and Subtract take one file at a time; Find the key takes several.');
          assert.deepEqual(await picked_files(page), {});
          // One of them chosen, Subtract gives its original back.
          await (await page.$('#file')).uploadFile(notes[2]);
          await page.click('#run');
          assert.equal(plain(await final_status(page)),
                       'Done. part2.txt was written to the folder picked.');
          assert.deepEqual(await picked_files(page), {'part2.txt': {
            size: 150, sha256: sha256(licence.subarray(4400, 4550))}});
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });

      test('a program: its first bytes in hex and as text', async () => {
        const program = path.join(work, 'program');
        fs.writeFileSync(program, fs.readFileSync(path.join(programs, 'keyadd')));
        execFileSync(path.join(programs, 'keyadd'), [program, `${program}.added`, 'bin key'],
                     {stdio: 'ignore'});
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          assert.match(await find_in(page, `${program}.added`),
                       /^Key: bin key \(7 bytes\), sure: the file is an ELF program/u);
          const rows = (await page.$eval('#found-start', (text) => text.textContent)).split('\n');
          const bytes = fs.readFileSync(program).subarray(0, 256);
          assert.equal(rows.length, 16);
          rows.forEach((row, index) => {
            const line = [...bytes.subarray(16 * index, 16 * index + 16)];
            const hex = (from) => line.slice(from, from + 8)
              .map((byte) => byte.toString(16).padStart(2, '0')).join(' ');
            const text = line.map((byte) => byte >= 0x20 && byte < 0x7f ?
              String.fromCharCode(byte) : '.').join('');
            assert.equal(row, `${(16 * index).toString(16).padStart(4, '0')}  ${hex(0)}  ` +
                         `${hex(8)}  |${text}|`);
          });
          assert.match(rows[0], /  \|\.ELF\.{12}\|$/u);
          await save_screenshot(page, `${browser_name}-found-program`);
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });

      test('a key known in part: the bytes known, as keyfind shows them, and nothing to use',
           async () => {
        // A WAV sound of 3000 bytes: its header fixes 22 bytes of a key of 31, its samples no more.
        const header = Buffer.alloc(44);
        header.write('RIFF', 0);
        header.writeUInt32LE(36 + 2956, 4);
        header.write('WAVEfmt ', 8);
        header.writeUInt32LE(16, 16);
        header.writeUInt16LE(1, 20);
        header.writeUInt16LE(1, 22);
        header.writeUInt32LE(8000, 24);
        header.writeUInt32LE(16000, 28);
        header.writeUInt16LE(2, 32);
        header.writeUInt16LE(16, 34);
        header.write('data', 36);
        header.writeUInt32LE(2956, 40);
        const samples = Buffer.alloc(2956);
        let [level, seed] = [0, 11];
        for (let at = 0; at < samples.length; at += 2) {
          seed = (seed * 16807) % 2147483647;
          level += seed % 201 - 100 - Math.trunc(level / 64);
          samples.writeInt16LE(level, at);
        }
        const sound = path.join(work, 'sound.wav');
        fs.writeFileSync(sound, Buffer.concat([header, samples]));
        execFileSync(path.join(programs, 'keyadd'), [sound, `${sound}.added`,
                                                      'a longer key of 31 bytes, typed'],
                     {stdio: 'ignore'});
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const report = keyfind_lines(`${sound}.added`);
          assert.match(report[1], /^Key in part: 61 20 6c 6f .* \(31 bytes, 22 known: /u);
          assert.equal(await find_in(page, `${sound}.added`), `${report[0]} ${report[1]}`);
          assert.equal(await page.$eval('#use-key', (button) => button.hidden), true);
          assert.equal(await page.$eval('#found-start', (text) => text.hidden), true);
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });

      // Adds with the key by the console program, finds it on the page, then subtracts with it.
      for (const [label, key, shown] of [
        ['a typed key', 'my key\'s', 'my key\'s'],
        ['a key of bytes that cannot be typed', Buffer.from([0x01, 0xfe, 0x5c, 0x41, 0x80]),
         '\\x01\\xFE\\\\A\\x80'],
        // Its space would not show: the key stands in quotes, which are not the key's.
        ['a key that ends in a space', 'my key ', '"my key "'],
      ]) {
        test(`${label}: found, then Subtract gives the original back`, async () => {
          const sealed = path.join(work, `letter ${sha256(key).slice(0, 6)}.txt.added`);
          // Through sh and printf, since Node passes arguments as UTF-8 text only.
          const octal = [...Buffer.from(key)].map((b) => `\\${b.toString(8).padStart(3, '0')}`);
          execFileSync('sh', ['-c', '"$0" "$1" "$2" "$(printf "$3")"', path.join(programs, 'keyadd'),
                              original, sealed, octal.join('')], {stdio: 'ignore'});
          const session = await open_page(browser, page_url, {stand_in: 'folder'});
          try {
            const {page} = session;
            const size = Buffer.from(key).length;
            const status = await find_in(page, sealed);
            assert.equal(status, `Key: ${shown} (${size} bytes), sure: every column agrees.`);
            // What copying the key gives: its characters as shown, and nothing else.
            assert.equal(await page.$eval('#found-key bdi', (element) => element.textContent),
                         shown.replace(/^"(.*)"$/u, '$1'));
            assert.equal(await page.$eval('#found', (section) => section.hidden), false);
            assert.ok((await page.$eval('#found-start', (text) => text.textContent))
              .startsWith(licence.subarray(0, 200).toString()));
            // The plot has a bar for each key length, the key's own in the accent colour.
            assert.equal(await page.$eval('#found-plot', (svg) =>
              svg.querySelector(`rect:nth-of-type(1)`) !== null), true);
            assert.ok(await page.$eval('#found-plot', (svg, length) =>
              [...svg.querySelectorAll('rect.peak')].some((bar) =>
                Number(bar.getAttribute('x')) === length - 1), size));
            // Its axes: ticks under it with the key's length marked, the tallest bar's height
            // up its side; and for a screen reader, the same in words.
            assert.deepEqual(await page.$$eval('#found-plot-x span', (ticks) =>
              ticks.map((tick) => tick.textContent)), ['64', '128', '192', '256', `${size}`]);
            assert.equal(await page.$eval('#found-plot-x .found-length', (tick) =>
              tick.textContent), `${size}`);
            assert.match(await page.$eval('#found-plot-top', (label) => label.textContent),
                         /^[1-9][0-9]*$/u);
            assert.match(await page.$eval('#found-plot-caption', (caption) => caption.textContent),
                         /at each key\s+length from 1 to 256, in standard deviations/u);
            const described = await page.$eval('#found-plot', (svg) =>
              document.getElementById(svg.getAttribute('aria-describedby')).textContent);
            assert.match(described, new RegExp(`^At the key's length, ${size}, the file ` +
              `repeats [0-9]+ standard deviations above chance, and at the longer lengths in ` +
              `step with it \\(${2 * size + 1}, ${3 * size + 2}, ${4 * size + 3} and on\\) ` +
              `about as much; at any other length [0-9]+ at most \\([0-9]+\\)\\.$`, 'u'));
            if (label === 'a typed key') {
              await save_screenshot(page, `${browser_name}-found`);
            }
            await page.click('#use-key');
            assert.equal(await page.$eval('#mode-subtract', (radio) => radio.checked), true);
            assert.equal(await page.$eval('#key-field', (field) => field.hidden), false);
            assert.equal(await page.$eval('#route-hint', (hint) => hint.textContent),
                         'Run asks for a folder and writes a new file there; it never replaces ' +
                         'a file.');
            assert.equal(await page.$eval('#key', (field) => field.value),
                         typeof key === 'string' ? key : '');
            await page.click('#run');
            assert.match(await final_status(page), /^Done\./);
            const name = path.basename(sealed).slice(0, -'.added'.length);
            assert.deepEqual(await picked_files(page),
                             {[name]: {size: fs.statSync(original).size,
                                       sha256: sha256_of_file(original)}});
            assert.deepEqual(session.problems, []);
          } finally {
            await session.close();
          }
        });
      }

      // keysub's file gives the negation of its key, which Subtract undoes it with; the typed
      // key itself is named for Add.
      test('a file that keysub wrote: its key negated, and the typed key for Add', async () => {
        const sealed = path.join(work, 'letter.txt.subtracted');
        execFileSync(path.join(programs, 'keysub'), [original, sealed, 'it\'s 7'],
                     {stdio: 'ignore'});
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const negated = [...Buffer.from('it\'s 7')].map((byte) =>
            `\\x${(256 - byte).toString(16).toUpperCase()}`).join('');
          assert.equal(await find_in(page, sealed),
                       `Key: ${negated} (6 bytes), sure: every column agrees.`);
          const note = await page.$eval('#found-note', (element) => element.textContent);
          assert.equal(plain(note),
                       'The key holds bytes that cannot be typed, shown as \\xNN: "Use this key ' +
                       'to subtract" hands them to Subtract as they are. If keysub wrote it, ' +
                       'Add with the key it\'s 7 gives the original back too.');
          // The key for Add, copied from the note, is its characters alone.
          assert.doesNotMatch(note, /[\u2066-\u2069]/u);
          assert.equal(await page.$eval('#found-note bdi', (element) => element.textContent),
                       'it\'s 7');
          await page.click('#use-key');
          await page.click('#run');
          assert.match(await final_status(page), /^Done\./);
          assert.deepEqual(await picked_files(page),
                           {'letter.txt.subtracted.subtracted': {
                             size: fs.statSync(original).size, sha256: sha256_of_file(original)}});
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });

      test('a file larger than 16 MiB: pieces spread over it are read, and said', async () => {
        const large = path.join(work, 'large letter.txt');
        if (!fs.existsSync(large)) {
          fs.writeFileSync(large, Buffer.concat(Array(Math.ceil((20 << 20) / licence.length))
            .fill(licence)).subarray(0, 20 << 20));
        }
        const sealed = `${large}.added`;
        execFileSync(path.join(programs, 'keyadd'), [large, sealed, 'spread'], {stdio: 'ignore'});
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          assert.equal(await find_in(page, sealed),
                       'Key: spread (6 bytes), sure: every column agrees.');
          assert.equal(plain(await page.$eval('#found-note', (note) => note.textContent)),
                       'large letter.txt.added is larger than 16 MiB: 16 pieces of 1 MiB spread ' +
                       'over it were read.');
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });

      // axe, the accessibility checker, on the page as it first shows and as each kind of answer
      // leaves it, in the light look and the dark.
      for (const look of ['light', 'dark']) {
        test(`no accessibility violation, ${look}: before and after each kind of answer`,
             async () => {
          const dark_browser = look === 'dark' ? await browsers[browser_name]({dark: true}) : null;
          const session = await open_page(dark_browser ?? browser, page_url, {stand_in: 'folder'});
          try {
            const {page} = session;
            await page.evaluate(axe_source);
            const violations = () => page.evaluate(async () => {
              const {violations: found} = await window.axe.run(document,
                                                               {resultTypes: ['violations']});
              return found.map(({id, nodes}) => `${id}: ${nodes.map(({target}) => target)
                .join(' ')}`);
            });
            assert.deepEqual(await violations(), []);
            const program = path.join(work, `axe-program`);
            fs.writeFileSync(program, fs.readFileSync(path.join(programs, 'keyadd')));
            execFileSync(path.join(programs, 'keyadd'), [program, `${program}.added`, 'bin key'],
                         {stdio: 'ignore'});
            for (const inputs of [[`${program}.added`],
                                  [...notes_under('axe-a', 'one shared key!!', 3000, 12),
                                   ...notes_under('axe-b', 'other', 20000, 12)],
                                  [input_file('axe-noise.bin', 65536)]]) {
              await find_in(page, ...inputs);
              assert.deepEqual(await violations(), [], inputs[0]);
            }
            assert.deepEqual(session.problems, []);
          } finally {
            await session.close();
            await dark_browser?.close();
          }
        });
      }

      test('random bytes: no key, and nothing to use', async () => {
        const session = await open_page(browser, page_url, {stand_in: 'folder'});
        try {
          const {page} = session;
          const input = input_file('noise.bin', 65536);
          assert.equal(await find_in(page, input),
                       'No key found: no structure: compressed or random data.');
          assert.equal(await page.$eval('#use-key', (button) => button.hidden), true);
          assert.deepEqual(await picked_files(page), {});
          assert.deepEqual(session.problems, []);
        } finally {
          await session.close();
        }
      });
    });
  });
}
