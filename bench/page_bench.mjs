// SPDX-License-Identifier: MIT
// Times the browser page against the same page with the add left out (keyadd-plain-copy.html,
// built by the web-bench preset and never shipped) through the same route in the same browser,
// and against keyadd on the command line, as ratios measured in the same rounds; and takes the
// peak memory of the browser's processes for a small and a large file.
//
// The routes as a person takes them: Chromium writing into a real folder on disk, through its
// real folder picker and prompt (in a window on an X display, answered by xdotool), timed from
// the start of the work to "Done.", when the file is in place; and the download route in
// Chromium and Firefox, timed from Run until the downloaded file is whole on disk.
//
//   cmake --preset web-bench && cmake --build --preset web-bench
//   (cd tests/web && npm ci) && xvfb-run -a -s '-screen 0 1280x900x24' node bench/page_bench.mjs
//   [--quick: small files, one round, no verdicts] [--memory: the memory figures alone]
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {
  answer_folder_picker, browsers, fill_in, final_status, programs, root, sleep, stand_ins,
} from '../tests/web/browser.mjs';

const quick = process.argv.includes('--quick');
const memory_only = process.argv.includes('--memory');
const MiB = 2 ** 20;
const time_sizes = quick ? [8 * MiB] : [256 * MiB, 1024 * MiB];
const memory_sizes = quick ? [8 * MiB, 32 * MiB] : [64 * MiB, 4096 * MiB];
// Enough rounds for a median and quartiles that the machine's noise does not move much.
const rounds = quick ? 1 : 9;
const build = path.join(root, process.env.KEYADD_WEB_BUILD ?? 'build-web-bench');
const keyadd = path.join(programs, 'keyadd');
const pages = {
  page: pathToFileURL(path.join(build, 'keyadd.html')).href,
  plain: pathToFileURL(path.join(build, 'keyadd-plain-copy.html')).href,
};
const cells = [['chromium', 'folder'], ['chromium', 'download'], ['firefox', 'download']];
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
// memory, with a small quota, where a person's browser keeps them on disk. Chromium gets a
// window, for its folder picker.
async function launch_for_bench(browser_name, downloads) {
  if (browser_name === 'firefox') {
    return browsers.firefox({prefs: {
      'browser.download.dir': downloads, 'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
    }});
  }
  const browser = await browsers.chromium({headful: true});
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  return browser;
}

// A new, empty folder for every run, as a person would pick an empty one.
async function pick_new_folder() {
  const folder = fs.mkdtempSync(path.join(work, 'folder-'));
  await answer_folder_picker(folder);
  return folder;
}

// Waits until the downloads folder holds one file of the whole size under its final name.
async function whole_on_disk(folder, size) {
  for (const deadline = Date.now() + 30 * 60 * 1000; Date.now() < deadline; await sleep(10)) {
    const names = fs.readdirSync(folder).filter((name) => !/\.(crdownload|part)$/.test(name));
    if (names.length === 1 && fs.statSync(path.join(folder, names[0])).size === size) return;
  }
  throw new Error('the download never finished');
}

// Notes, in the page's own clock, when its work starts ("Working on …") and when it ends.
function note_times() {
  window.keyadd_times = {};
  new MutationObserver(() => {
    const text = document.getElementById('status').textContent;
    if (text.startsWith('Working on')) window.keyadd_times.working ??= performance.now();
    if (text.startsWith('Done.')) window.keyadd_times.done ??= performance.now();
  }).observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true});
}

// One run of a page: its seconds, and the browser's peak memory growth meanwhile.
async function time_page(browser, url, route, input, downloads) {
  const page = await browser.newPage();
  try {
    if (route === 'download') await page.evaluateOnNewDocument(stand_ins.no_folder_picker);
    await page.goto(url);
    await page.evaluate(note_times);
    await fill_in(page, {input, key: 'my key'});
    const pid = browser.process().pid;
    const before = tree_rss(pid);
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, tree_rss(pid)); }, 50);
    const start = process.hrtime.bigint();
    await page.click('#run');
    let folder = null;
    if (route === 'folder') folder = await pick_new_folder();
    const status = await final_status(page, 30 * 60 * 1000);
    if (!status.startsWith('Done.')) throw new Error(status);
    let seconds;
    if (route === 'folder') {
      const times = await page.evaluate(() => window.keyadd_times);
      seconds = (times.done - times.working) / 1000;
    } else {
      await whole_on_disk(downloads, fs.statSync(input).size);
      seconds = Number(process.hrtime.bigint() - start) / 1e9;
    }
    clearInterval(sampler);
    // The next run starts with the disk as this one found it.
    await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      for await (const name of root.keys()) await root.removeEntry(name, {recursive: true});
    });
    if (folder) fs.rmSync(folder, {recursive: true, force: true});
    return {seconds, growth_kib: peak - before};
  } finally {
    await page.close({runBeforeUnload: false});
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

// The value below which a share q of the sorted values lies, interpolated.
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
}

const widths = [34, 26, 15, 40, 8];
const line = (...cells) => console.log(cells.map((cell, i) => String(cell).padEnd(widths[i])).join('').trimEnd());

console.log(`keyadd page benchmark: ${rounds} rounds, the page and its plain copy alternating; ` +
            'median and interquartile range of the per-round ratios');
line('browser, route, size', 'page / plain (Q1 to Q3)', 'page / keyadd', 'target', 'verdict');
const summary = [];
for (const browser_name of ['chromium', 'firefox']) {
  const downloads = fs.mkdtempSync(path.join(work, 'downloads-'));
  const browser = await launch_for_bench(browser_name, downloads);
  try {
    for (const [, route] of cells.filter(([name]) => name === browser_name)) {
      for (const size of memory_only ? [] : time_sizes) {
        const input = input_of(size);
        const to_plain = [];
        const to_keyadd = [];
        await time_page(browser, pages.page, route, input, downloads);  // warm-up
        for (let round = 0; round < rounds; round += 1) {
          // Which goes first alternates, so that a drift in the machine's speed cancels out.
          const order = round % 2 === 0 ? ['plain', 'page'] : ['page', 'plain'];
          const seconds = {};
          for (const which of order) {
            seconds[which] = (await time_page(browser, pages[which], route, input, downloads)).seconds;
          }
          to_plain.push(seconds.page / seconds.plain);
          to_keyadd.push(seconds.page / time_keyadd(input));
        }
        const median = quantile(to_plain, 0.5);
        const upper = quantile(to_plain, 0.75);
        const met = median <= 1.11 && upper <= 1.25;
        if (!quick) summary.push(met);
        line(`${browser_name}, ${route}, ${size / MiB} MiB`,
             `${median.toFixed(3)} (${quantile(to_plain, 0.25).toFixed(3)} to ${upper.toFixed(3)})`,
             quantile(to_keyadd, 0.5).toFixed(1), 'median at most 1.11, Q3 at most 1.25',
             quick ? '' : met ? 'met' : 'NOT met');
      }
      const growth = [];
      for (const size of memory_sizes) {
        growth.push((await time_page(browser, pages.page, route, input_of(size), downloads)).growth_kib);
      }
      const extra = (growth[1] - growth[0]) / 1024;
      const met = extra < 128;
      if (!quick) summary.push(met);
      line(`${browser_name}, ${route}, memory`,
           `${(growth[0] / 1024).toFixed(0)} and ${(growth[1] / 1024).toFixed(0)} MiB more`, '',
           'large one below small one + 128 MiB', quick ? '' : met ? 'met' : 'NOT met');
      console.log(`  (peak growth of the browser's processes for ${memory_sizes.map((s) => `${s / MiB} MiB`).join(' and ')})`);
    }
  } finally {
    await browser.close();
  }
}
if (!quick) console.log(`summary: ${summary.filter(Boolean).length} of ${summary.length} targets met`);
