// SPDX-License-Identifier: MIT
// The page: chooses where the output goes, starts a worker for each run and shows its progress.
'use strict';

// Above this a result kept in memory is refused: Chromium drops a larger blob download without
// a word, and Firefox holds the whole of it in memory.
const memory_route_limit = 2 ** 30;
// keyadd-TIME-RANDOM.tmp, TIME in milliseconds since 1970
const temporary_name_pattern = /^keyadd-(\d+)-[a-z0-9]+\.tmp$/;
const stale_temporary_ms = 24 * 60 * 60 * 1000;

const $ = (id) => document.getElementById(id);
const form = $('job');
const file_input = $('file');
const key_input = $('key');
const show_key = $('show-key');
const run_button = $('run');
const cancel_button = $('cancel');
const progress = $('progress');
const progress_text = $('progress-text');
const status_line = $('status');

let chosen = null;           // {file, size}: the size is read when the file is chosen
let worker = null;           // the run in progress
let own_temporary = null;    // this page's last downloaded result in the private file system

function set_status(text, failed = false) {
  status_line.textContent = text;
  status_line.classList.toggle('failed', failed);
}

function format_bytes(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${bytes} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

// Add writes NAME.added; Subtract gives NAME back from NAME.added, and NAME.subtracted otherwise.
function output_name(input_name, subtract) {
  if (!subtract) return `${input_name}.added`;
  const ending = '.added';
  if (input_name.endsWith(ending) && input_name.length > ending.length) {
    return input_name.slice(0, -ending.length);
  }
  return `${input_name}.subtracted`;
}

function choose(file) {
  chosen = file ? {file, size: file.size} : null;
  $('file-hint').textContent = chosen ?
    `${file.name}, ${format_bytes(chosen.size)}` : 'Choose a file, or drop one on this page.';
  set_status('');
}

// The private file system, or null where the browser has none (or none for this page).
async function private_root() {
  try {
    return await navigator.storage.getDirectory();
  } catch {
    return null;
  }
}

// A folder to write into where the browser can write to one; otherwise a download, streamed
// through the private file system where there is one, else held in memory.
async function choose_route() {
  if (typeof window.showDirectoryPicker === 'function') {
    try {
      return {route: 'folder',
              folder: await window.showDirectoryPicker({id: 'keyadd-output', mode: 'readwrite'})};
    } catch (error) {
      if (error.name === 'AbortError') return null;
      // the browser offers the picker but cannot show it here: download instead
    }
  }
  return await private_root() !== null ? {route: 'private'} : {route: 'memory'};
}

async function remove_temporary(name) {
  const root = await private_root();
  if (root) await root.removeEntry(name).catch(() => {});
}

// Results of earlier visits that were never cleaned up (a closed tab); never another tab's.
async function remove_stale_temporaries() {
  const root = await private_root();
  if (!root || typeof root.keys !== 'function') return;
  const now = Date.now();
  const stale = [];
  for await (const name of root.keys()) {
    const match = temporary_name_pattern.exec(name);
    if (match && now - Number(match[1]) > stale_temporary_ms) stale.push(name);
  }
  for (const name of stale) await root.removeEntry(name).catch(() => {});
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download holds the data itself once it has started.
  setTimeout(() => URL.revokeObjectURL(link.href), 60 * 1000);
}

function set_busy(busy) {
  for (const control of [file_input, key_input, show_key, run_button, $('mode-add'),
                         $('mode-subtract')]) {
    control.disabled = busy;
  }
  cancel_button.hidden = !busy;
  cancel_button.disabled = false;
  if (busy) cancel_button.focus();
  else run_button.focus();
}

function show_progress(done, total, started) {
  progress.max = Math.max(total, 1);
  progress.value = total === 0 ? 1 : done;
  const seconds = (performance.now() - started) / 1000;
  const speed = seconds > 0.05 ? `, ${format_bytes(done / seconds)}/s` : '';
  progress_text.textContent = `${format_bytes(done)} of ${format_bytes(total)}${speed}`;
}

function start_worker() {
  const source = $('worker-source').textContent;
  const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
  try {
    return new Worker(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function finish(result, name) {
  if (result.route === 'folder') {
    set_status(`Done. ${name} was written to the folder you chose.`);
  } else if (result.route === 'private') {
    const root = await private_root();
    const file = await (await root.getFileHandle(result.temporary_name)).getFile();
    own_temporary = result.temporary_name;
    download(file, name);
    set_status(`Done. ${name} was handed to the browser's downloads.`);
  } else {
    download(result.blob, name);
    set_status(`Done. ${name} was handed to the browser's downloads.`);
  }
}

async function run() {
  if (worker) return;
  if (!chosen) {
    set_status('Choose a file first.', true);
    file_input.focus();
    return;
  }
  const subtract = $('mode-subtract').checked;
  const name = output_name(chosen.file.name, subtract);
  set_status('');
  const route = await choose_route();
  if (!route) {
    set_status('No folder was chosen, or writing to it was not allowed, so nothing was written.');
    return;
  }
  if (own_temporary) {
    await remove_temporary(own_temporary);
    own_temporary = null;
  }
  const job = {
    type: 'run', ...route, file: chosen.file, size: chosen.size, key: key_input.value,
    subtract, output_name: name, memory_limit: memory_route_limit,
    temporary_name: `keyadd-${Date.now()}-${Math.random().toString(36).slice(2)}.tmp`,
  };
  let current;
  try {
    current = start_worker();
  } catch {
    set_status('This browser cannot run the page\'s worker, so nothing was done.', true);
    return;
  }
  worker = current;
  const started = performance.now();
  set_busy(true);
  show_progress(0, chosen.size, started);
  set_status(`Working on ${chosen.file.name}…`);
  const total = chosen.size;
  const end = (text, failed) => {
    current.terminate();
    worker = null;
    set_busy(false);
    if (text !== null) set_status(text, failed);
  };
  current.onerror = () => end('The page\'s worker stopped unexpectedly; nothing was written.',
                              true);
  current.onmessage = async (event) => {
    const message = event.data;
    if (message.type === 'progress') {
      show_progress(message.done, total, started);
    } else if (message.type === 'done') {
      end(null);
      try {
        await finish(message, name);
      } catch (error) {
        set_status(`Cannot write output file: ${name} (${error.name})`, true);
      }
    } else if (message.type === 'cancelled') {
      end('Cancelled; nothing was written.', false);
    } else if (message.type === 'failed') {
      end(message.message, true);
    }
  };
  current.postMessage(job);
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  run();
});
cancel_button.addEventListener('click', () => {
  if (!worker) return;
  cancel_button.disabled = true;
  set_status('Cancelling…');
  worker.postMessage({type: 'cancel'});
});
file_input.addEventListener('change', () => choose(file_input.files[0]));
show_key.addEventListener('change', () => {
  key_input.type = show_key.checked ? 'text' : 'password';
});

document.addEventListener('dragover', (event) => {
  if (worker) return;
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  if (worker || event.dataTransfer.files.length === 0) return;
  file_input.files = event.dataTransfer.files;
  choose(file_input.files[0]);
});

window.addEventListener('pagehide', () => {
  if (own_temporary) remove_temporary(own_temporary);
});

$('route-hint').textContent = typeof window.showDirectoryPicker === 'function' ?
  'Run asks for a folder and writes a new file there; it never replaces a file.' :
  'Run hands the result to the browser\'s downloads.';
choose(file_input.files[0]);
remove_stale_temporaries();
