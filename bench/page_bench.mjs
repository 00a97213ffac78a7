// SPDX-License-Identifier: MIT
// Times the browser page against the same page with the add left out (keyadd-plain-copy.html,
// built by the web-bench preset and never shipped) through the same route in the same browser,
// and against keyadd on the command line, as ratios measured in one run; and takes the peak
// memory of the browser's processes for a small and a large file.
//
//   cmake --preset web-bench && cmake --build --preset web-bench
//   (cd tests/web && npm ci) && node bench/page_bench.mjs [--quick]
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

import {browsers, final_status, open_page, root} from '../tests/web/browser.mjs';

const quick = process.argv.includes('--quick');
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
const routes = {folder: 'folder', private: 'no_folder_picker'};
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

// One run of a page: seconds from Run to "Done.", and the browser's peak memory meanwhile.
async function time_page(browser, url, stand_in, input) {
  const downloads = fs.mkdtempSync(path.join(work, 'dl-'));
  const session = await open_page(browser, url, {stand_in, downloads});
  try {
    const {page} = session;
    await (await page.$('#file')).uploadFile(input);
    await page.$eval('#key', (field) => { field.value = 'my key'; });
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
    return {seconds, growth_kib: peak - before};
  } finally {
    await session.close();
    fs.rmSync(downloads, {recursive: true, force: true});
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
for (const [browser_name, launch] of Object.entries(browsers)) {
  const browser = await launch();
  try {
    for (const [route, stand_in] of Object.entries(routes)) {
      for (const size of time_sizes) {
        const input = input_of(size);
        const to_plain = [];
        const to_keyadd = [];
        await time_page(browser, pages.page, stand_in, input);  // warm-up
        for (let round = 0; round < rounds; round += 1) {
          const plain = (await time_page(browser, pages.plain, stand_in, input)).seconds;
          const page = (await time_page(browser, pages.page, stand_in, input)).seconds;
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
        growth.push((await time_page(browser, pages.page, stand_in, input_of(size))).growth_kib);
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
