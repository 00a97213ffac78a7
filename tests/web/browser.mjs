// SPDX-License-Identifier: MIT
// What the page's tests and benchmark share: the browsers, a local server, the page's controls
// and where its output lands.
import {execFileSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import puppeteer from 'puppeteer-core';

// import.meta.dirname would need Node 20.11; Debian 12 ships Node 18.
export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const page_path = path.resolve(process.env.KEYADD_PAGE ?? path.join(root, 'build-web/keyadd.html'));
export const page_url = pathToFileURL(page_path).href;
// The console programs that the page must agree with, and where the tests leave screenshots.
export const programs = path.resolve(process.env.KEYADD_PROGRAMS ?? path.join(root, 'build'));
const screenshots = path.resolve(process.env.KEYADD_SCREENSHOTS ??
                                 path.join(path.dirname(page_path), 'screenshots'));

// The worker's chunk size, read from its source so that the edge cases follow it.
export const chunk_size = (() => {
  const source = fs.readFileSync(path.join(root, 'web/worker.js'), 'utf8');
  const [, expression] = /const chunk_size = ([\d *]+);/.exec(source);
  return expression.split('*').reduce((product, factor) => product * Number(factor), 1);
})();

function find_program(names) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error(`none of ${names.join(', ')} is installed`);
}

// Chromium will not start its sandbox as root, which only CI and containers are.
const as_root = process.getuid?.() === 0;

// How long any wait of the tests may take: far longer than anything takes when it works, so
// that only a fault reaches it, never a busy machine.
export const deadline_ms = 120000;

export const browsers = {
  chromium: (options = {}) => puppeteer.launch({
    browser: 'chrome',
    timeout: deadline_ms,  // to start
    executablePath: find_program(['chromium', 'chromium-browser']),
    headless: !options.headful,
    // From file:// Chromium gives the private file system only with this switch.
    args: [...(as_root ? ['--no-sandbox'] : []), '--allow-file-access-from-files',
           ...(options.headful ? ['--window-size=1200,850', '--window-position=0,0'] : []),
           ...(options.dark ? ['--force-dark-mode', '--blink-settings=preferredColorScheme=0'] : [])],
  }),
  firefox: (options = {}) => puppeteer.launch({
    browser: 'firefox',
    timeout: deadline_ms,  // to start
    executablePath: find_program(['firefox-esr', 'firefox']),
    headless: true,
    // WebDriver BiDi cannot emulate the colour scheme: the dark look is a preference.
    extraPrefsFirefox: {
      ...(options.dark ? {'layout.css.prefers-color-scheme.content-override': 0} : {}),
      ...(options.prefs ?? {}),
    },
  }),
};

// Serves one folder on 127.0.0.1 and records every request it gets.
export async function serve(folder) {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    const file = path.join(folder, path.normalize(decodeURIComponent(request.url)).replace(/^[/\\.]+/, ''));
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
      } else {
        response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'}).end(data);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: (name) => `http://127.0.0.1:${server.address().port}/${name}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Stand-ins for browser features, put in place before the page loads. The page itself has no
// test switch: headless browsers cannot answer a picker, so the folder picker returns a folder
// of the private file system, as a person choosing a folder would give one.
export const stand_ins = {
  folder: () => {
    window.showDirectoryPicker = async () =>
      (await navigator.storage.getDirectory()).getDirectoryHandle('picked', {create: true});
  },
  // A browser without the folder picker, as Firefox and Safari are.
  no_folder_picker: () => {
    delete window.showDirectoryPicker;
    delete Window.prototype.showDirectoryPicker;
  },
  // A browser with neither the folder picker nor a private file system.
  memory_only: () => {
    delete window.showDirectoryPicker;
    delete Window.prototype.showDirectoryPicker;
    // Firefox runs this in the icon's image document too, which has no storage at all.
    if (navigator.storage) delete Object.getPrototypeOf(navigator.storage).getDirectory;
  },
};

export const route_of_stand_in = {folder: 'folder', no_folder_picker: 'private', memory_only: 'memory'};

export function sha256(data) {
  return createHash('sha256').update(data).digest('hex');
}

export function sha256_of_file(file) {
  const hash = createHash('sha256');
  const fd = fs.openSync(file, 'r');
  const buffer = Buffer.alloc(1 << 20);
  try {
    for (;;) {
      const n = fs.readSync(fd, buffer, 0, buffer.length, null);
      if (n === 0) break;
      hash.update(buffer.subarray(0, n));
    }
  } finally {
    fs.closeSync(fd);
  }
  return hash.digest('hex');
}

// What the console programs give for the same file and key: made once, beside the input.
export function expected(input, key, subtract = false) {
  const program = subtract ? 'keysub' : 'keyadd';
  const output = `${input}.${program}.${sha256(key).slice(0, 8)}`;
  if (!fs.existsSync(output)) {
    execFileSync(path.join(programs, program), [input, output, key], {stdio: 'ignore'});
  }
  return {file: output, sha256: sha256_of_file(output), size: fs.statSync(output).size};
}

// The whole page as it looks now, saved as NAME.png among the screenshots.
export async function save_screenshot(page, name) {
  fs.mkdirSync(screenshots, {recursive: true});
  await page.screenshot({path: path.join(screenshots, `${name}.png`), fullPage: true});
}

// Every wait and load of this page waits as long as any other wait of the tests.
export function use_deadline(page) {
  page.setDefaultTimeout(deadline_ms);
  page.setDefaultNavigationTimeout(deadline_ms);
  return page;
}

// Opens the page in a fresh browser context (its own private file system and downloads).
export async function open_page(browser, url, {stand_in, downloads, viewport} = {}) {
  const context = await browser.createBrowserContext(
    downloads ? {downloadBehavior: {policy: 'allow', downloadPath: downloads}} : {});
  const page = await context.newPage();
  use_deadline(page);
  const problems = [];
  const requests = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn') {
      problems.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  page.on('request', (request) => requests.push(request.url()));
  if (stand_in) await page.evaluateOnNewDocument(stand_ins[stand_in]);
  if (viewport) await page.setViewport(viewport);
  await page.goto(url);
  return {context, page, problems, requests, close: () => context.close()};
}

// Fills in the controls as a person would, short of pressing Run.
export async function fill_in(page, {input, key, subtract = false, typed = false}) {
  await (await page.$('#file')).uploadFile(input);
  if (typed) {
    await page.type('#key', key);
  } else {
    await page.$eval('#key', (field, value) => { field.value = value; }, key);
  }
  await page.click(subtract ? '#mode-subtract' : '#mode-add');
}

// Fills in the controls and runs; resolves with the final status line.
export async function run_page(page, job) {
  await fill_in(page, job);
  await page.click('#run');
  return final_status(page);
}

// The status line once the run has ended, with the marks that isolate each file name taken out.
export async function final_status(page, timeout = deadline_ms) {
  await page.waitForFunction(() => {
    const text = document.getElementById('status').textContent;
    return text !== '' && !text.endsWith('…') &&
      document.getElementById('run').getAttribute('aria-disabled') !== 'true';
  }, {timeout, polling: 50});
  return plain(await page.$eval('#status', (line) => line.textContent));
}

// Text without the marks that isolate file names (U+2068 and U+2069).
export const plain = (text) => text.replace(/[\u2068\u2069]/g, '');

// The files in the folder that the stand-in picker gives, with their SHA-256 and size.
export function picked_files(page) {
  return page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const folder = await root.getDirectoryHandle('picked', {create: true});
    const files = {};
    for await (const [name, handle] of folder.entries()) {
      if (handle.kind === 'directory') {
        files[name] = {kind: 'directory'};
        continue;
      }
      const file = await handle.getFile();
      const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
      files[name] = {
        size: file.size,
        sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''),
      };
    }
    return files;
  });
}

// Names at the top of the private file system: the page's temporary files would be here.
export function private_names(page) {
  return page.evaluate(async () => {
    const names = [];
    for await (const name of (await navigator.storage.getDirectory()).keys()) names.push(name);
    return names.filter((name) => name !== 'picked');
  });
}

// Waits until the downloads folder holds exactly one finished file and returns its name.
export async function finished_download(folder, size, timeout = deadline_ms) {
  let names = [];
  await wait_for(`one finished download of ${size} bytes in ${folder}`, async () => {
    names = fs.readdirSync(folder);
    if (names.length !== 1 || /\.(crdownload|part)$/.test(names[0]) ||
        fs.statSync(path.join(folder, names[0])).size !== size) {
      return false;
    }
    // The same once more after a pause, in case the browser is still renaming: the pause can
    // only send the wait round again, never pass a wrong download.
    await sleep(100);
    const again = fs.readdirSync(folder);
    return again.length === 1 && again[0] === names[0];
  }, timeout, () => `downloads: ${names.join(', ') || 'none'}`);
  return names[0];
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until ready() gives something true, and gives that; at the deadline it throws, saying
// what it waited for (and what there was then, from seen()).
export async function wait_for(what, ready, timeout = deadline_ms, seen = () => '') {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await ready();
    if (value) return value;
    if (Date.now() > deadline) {
      const there = seen();
      throw new Error(`gave up after ${timeout / 1000} s waiting for ${what}${there ? `; ${there}` : ''}`);
    }
    await sleep(50);
  }
}

const xdotool = (...args) => execFileSync('xdotool', args, {encoding: 'utf8', timeout: deadline_ms});

// The X windows whose name has this in it, all or only those on the screen; none is no error.
export function windows_named(name, {visible = false} = {}) {
  try {
    return xdotool('search', ...(visible ? ['--onlyvisible'] : []), '--name', name).trim();
  } catch {
    return '';
  }
}

// Answers Chromium's folder picker in a window on an X display (xdotool), as a person with a
// keyboard would: the folder's path typed into the location field, then Open; then, unless the
// page may write there already, Allow in the prompt that asks whether it may edit files there.
// Each step waits for what it acts on: the picker's window on the screen and with the keyboard,
// the picker gone once answered, and the page with the keyboard again once the prompt is.
export async function answer_folder_picker(page, folder, {prompt = true} = {}) {
  const title = 'Select where this site';
  const [dialog] = (await wait_for('the folder picker on the screen',
                                   () => windows_named(title, {visible: true}))).split('\n');
  xdotool('windowfocus', '--sync', dialog);  // --sync: until the picker has the keyboard
  // The keys queue in order for the window that has the keyboard: Ctrl+L opens the location
  // field before the path's keys are taken, and the path is in it before Alt+O.
  xdotool('key', 'ctrl+l');
  xdotool('type', '--delay', '10', `${folder}/`);
  xdotool('key', 'alt+o');
  await wait_for('the folder picker to close once answered', () => windows_named(title) === '');
  if (!prompt) return;
  // The prompt is drawn inside the browser's window, with no window of its own and no change
  // to the page's focus when it comes, so nothing outside the browser tells that it is there:
  // the pause gives it time to come after the picker has gone. Keys sent before it would be
  // lost, and then the wait for the page below fails, saying so.
  await sleep(2000);
  xdotool('key', 'Tab');  // from Don't Allow, which has the focus, to Allow
  xdotool('key', 'space');
  // Answered, the prompt gives the page the keyboard back.
  await page.waitForFunction(() => document.hasFocus(), {timeout: deadline_ms, polling: 50});
}
