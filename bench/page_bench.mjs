// SPDX-License-Identifier: MIT
// Times the browser page against the same page with the add left out (keyadd-plain-copy.html,
// built by the web-bench preset and never shipped) through the same route in the same browser,
// and against keyadd on the command line, as ratios measured in one run; and takes the peak
// memory of the browser's processes for a small and a large file.
//
//   cmake --preset web-bench && cmake --build --preset web-bench
//   (cd tests/web && npm ci) && node bench/page_bench.mjs [--quick] [--memory]
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {
  browsers, fill_in, final_status, finished_download, root, stand_ins,
} from '../tests/web/browser.mjs';

const quick = process.argv.includes('--quick');
const memory_only = process.argv.includes('--memory');  // only the memory figures
const MiB = 2 ** 20;
const time_sizes = quick ? [8 * MiB] : [256 * MiB, 1024 * MiB];
const memory_sizes = quick ? [8 * MiB, 32 * MiB] : [64 * MiB, 4096 * MiB];
const rounds = quick ? 1 : 3;
const build = path.join(root, process.env.KEYADD_WEB_BUILD ?? 'build-web-bench');
const keyadd = path.join(root, process.env.KEYADD_PROGRAMS ?? 'build', 'keyadd');
const pages = {
  page: pathToFileURL(path.join(build, 'keyadd.html')).href,
  plain: pathToFileURL(path.join(build, 'keyadd-plain-copy.html')).href,
};
const routes = ['folder', 'private'];
const work = fs.mkdtempSync(path.join(process.env.DISK_DIR ?? os.tmpdir(), 'keyadd-page-bench-'));
process.on('exit', () => fs.rmSync(work, {recursive: true, force: true}));

function input_of(size) {
  const file = path.join(work, `in-${size}.bin`);
  if (!fs.existsSync(file)) {
    // Random bytes, one MiB repeated: the browsers read it from the page cache as keyadd does.
    const block = Buffer.alloc(MiB);
    for (let i = 0; i < MiB; i += 1) block[i] = (i * 2654435761) >>> 24;
    const fd = fs.openSync(file, 'w');
    for (let done = 0; done < size; done += MiB) fs.writeSync(fd, block, 0, Math.min(MiB, size - done));
    fs.closeSync(fd);
  }
  return file;
}

// The resident memory of a process and all its descendants, in KiB.
function tree_rss(pid) {
  const children = new Map();
  const rss = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
      rss.set(Number(entry), Number(fields[21]) * 4);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const pending = [pid];
  while (pending.length > 0) {
    const next = pending.pop();
    total += rss.get(next) ?? 0;
    pending.push(...(children.get(next) ?? []));
  }
  return total;
}

// The browser's own profile, not a fresh context: Chromium keeps a fresh context's files in
// memory, with a small quota, where a person's browser keeps them on disk.
async function launch_for_bench(browser_name, downloads) {
  if (browser_name === 'firefox') {
    return browsers.firefox({prefs: {
      'browser.download.dir': downloads, 'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
    }});
  }
  const browser = await browsers.chromium();
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  return browser;
}

// A folder of its own for every run, as a person would pick an empty one.
function fresh_folder_picker() {
  window.showDirectoryPicker = async () => (await navigator.storage.getDirectory())
    .getDirectoryHandle(`picked-${Date.now()}-${Math.random().toString(36).slice(2)}`, {create: true});
}

// One run of a page: seconds from Run to "Done.", and the browser's peak memory meanwhile.
async function time_page(browser, url, route, input, downloads) {
  const page = await browser.newPage();
  try {
    await page.evaluateOnNewDocument(route === 'folder' ? fresh_folder_picker : stand_ins.no_folder_picker);
    await page.goto(url);
    await fill_in(page, {input, key: 'my key'});
    const pid = browser.process().pid;
    const before = tree_rss(pid);
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, tree_rss(pid)); }, 50);
    const start = process.hrtime.bigint();
    await page.click('#run');
    const status = await final_status(page, 30 * 60 * 1000);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    clearInterval(sampler);
    if (!status.startsWith('Done.')) throw new Error(status);
    if (route === 'private') await finished_download(downloads, fs.statSync(input).size, 30 * 60 * 1000);
    // The next run starts with the disk as this one found it.
    await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      for await (const name of root.keys()) await root.removeEntry(name, {recursive: true});
    });
    return {seconds, growth_kib: peak - before};
  } finally {
    await page.close();
    for (const name of fs.readdirSync(downloads)) fs.rmSync(path.join(downloads, name), {force: true});
  }
}

function time_keyadd(input) {
  const output = path.join(work, 'out.bin');
  fs.rmSync(output, {force: true});
  const start = process.hrtime.bigint();
  execFileSync(keyadd, [input, output, 'my key'], {stdio: 'ignore'});
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  fs.rmSync(output);
  return seconds;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (...cells) => console.log(cells.map((cell, i) => String(cell).padEnd(i === 0 ? 34 : 14)).join(''));

console.log(`keyadd page benchmark, ${rounds} rounds, median of per-round ratios`);
line('browser, route, size', 'page / plain', 'page / keyadd', 'target', 'verdict');
const summary = [];
for (const browser_name of Object.keys(browsers)) {
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const browser = await launch_for_bench(browser_name, downloads);
  try {
    for (const route of routes) {
      for (const size of memory_only ? [] : time_sizes) {
        const input = input_of(size);
        const to_plain = [];
        const to_keyadd = [];
        await time_page(browser, pages.page, route, input, downloads);  // warm-up
        for (let round = 0; round < rounds; round += 1) {
          const plain = (await time_page(browser, pages.plain, route, input, downloads)).seconds;
          const page = (await time_page(browser, pages.page, route, input, downloads)).seconds;
          to_plain.push(page / plain);
          to_keyadd.push(page / time_keyadd(input));
        }
        const ratio = median(to_plain);
        const met = ratio <= 1.11;
        if (!quick) summary.push(met);
        line(`${browser_name}, ${route}, ${size / MiB} MiB`, ratio.toFixed(3),
             median(to_keyadd).toFixed(1), 'at most 1.11', quick ? '' : met ? 'met' : 'NOT met');
      }
      const growth = [];
      for (const size of memory_sizes) {
        growth.push((await time_page(browser, pages.page, route, input_of(size), downloads)).growth_kib);
      }
      const extra = (growth[1] - growth[0]) / 1024;
      const met = extra < 128;
      if (!quick) summary.push(met);
      line(`${browser_name}, ${route}, memory`, `${(growth[0] / 1024).toFixed(0)} MiB more`,
           `${(growth[1] / 1024).toFixed(0)} MiB more`, 'large < small + 128 MiB',
           quick ? '' : met ? 'met' : 'NOT met');
      console.log(`  (peak growth of the browser's processes for ${memory_sizes.map((s) => `${s / MiB} MiB`).join(' and ')})`);
    }
  } finally {
    await browser.close();
  }
}
if (!quick) console.log(`summary: ${summary.filter(Boolean).length} of ${summary.length} targets met`);
