// SPDX-License-Identifier: MIT
// The page: chooses where the output goes, starts a worker for each run and shows its progress.
// A result that waits for its download is kept no longer than the download needs, and never
// past this tab.
'use strict';

// Above this a result kept in memory is refused: Chromium drops a larger blob download without
// a word, and Firefox holds the whole of it in memory.
const memory_route_limit = 2 ** 30;
// Chromium drops a download whose name is about 245 bytes or longer, and Firefox cuts it.
const name_limit = 240;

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
const result_hint = $('result-hint');
const find_mode = $('mode-find');
const mode_controls = [$('mode-add'), $('mode-subtract'), find_mode];
const default_key_hint = $('key-hint').textContent;

// {file, size, files}: the first file and its size, read when it is chosen, and every file
// chosen with their sizes (Find the key takes several; Add and Subtract one).
let chosen = null;
let busy = false;   // from the first click on Run until that run has ended
let worker = null;  // the run's worker, while it works
let waiting = null; // the last result, while its download may still need it
let running_temporary = null;  // the private file that the run in progress writes
let stop_before_start = null;  // ends a run that waits for the browser before its worker starts
let found_bytes = null;  // a key found that cannot be typed, for Subtract, until a key is typed

// The characters that set or end a direction: a name's own would close the page's isolation or
// reverse what follows, hiding its real ending (an "exe" shown as "txt").
const direction_controls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/gu;
const as_escape = (character) =>
  `<U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}>`;

// A file name as the page shows it: its direction controls as visible escapes, and the whole
// isolated, so that it cannot turn the page's sentence around it.
const isolate = (name) => `\u2068${name.replace(direction_controls, as_escape)}\u2069`;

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
  return unit === 0 ? `${Math.round(bytes)} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

const utf8_length = (text) => new TextEncoder().encode(text).length;

// Add writes NAME.added; Subtract gives NAME back from NAME.added, and NAME.subtracted otherwise.
// A name too long for the browsers' downloads loses the end of its stem, never its extensions.
function output_name(input_name, subtract) {
  const ending = '.added';
  let name = `${input_name}.subtracted`;
  if (!subtract) {
    name = `${input_name}${ending}`;
  } else if (input_name.endsWith(ending) && input_name.length > ending.length) {
    name = input_name.slice(0, -ending.length);
  }
  if (utf8_length(name) <= name_limit) return {name, shortened: false};
  const [, stem, extensions] = /^(.*?)((?:\.[^.]{1,16}){0,3})$/su.exec(name);
  const kept = [...stem];
  while (kept.length > 0 && utf8_length(kept.join('') + extensions) > name_limit) kept.pop();
  return {name: kept.join('') + extensions, shortened: true};
}

function chosen_output() {
  return chosen && output_name(chosen.file.name, $('mode-subtract').checked);
}

// Find the key takes no key and writes nothing: its Key field is hidden, and the line under
// the form says what it does instead of where a run writes.
const route_hint = typeof window.showDirectoryPicker === 'function' ?
  'Run asks for a folder and writes a new file there; it never replaces a file.' :
  'Run hands the result to the browser\'s downloads.';
function show_mode() {
  $('key-field').hidden = find_mode.checked;
  $('route-hint').textContent = find_mode.checked ?
    'Find the key reads the file and writes nothing; the key it finds can go to Subtract.' :
    route_hint;
}

const one_at_a_time = 'Add and Subtract take one file at a time; Find the key takes several.';
const several_chosen = () => chosen !== null && chosen.files.length > 1;

function show_output_name() {
  show_mode();
  const output = chosen_output();
  const count = chosen?.files.length;
  $('output-name').textContent = !output ? '' : find_mode.checked ? (count > 1 ?
    `Run reads the ${count} files and shows their key; it writes nothing.` :
    'Run reads the file and shows its key; it writes nothing.') : count > 1 ? one_at_a_time :
    `Run writes ${isolate(output.name)}${output.shortened ? `, its name shortened to ${name_limit} bytes` : ''}.`;
}

function choose(files) {
  const list = [...(files ?? [])].map((file) => ({file, size: file.size}));
  chosen = list.length > 0 ? {...list[0], files: list} : null;
  const total = list.reduce((sum, {size}) => sum + size, 0);
  $('file-hint').textContent = !chosen ? 'Choose a file, or drop one on this page.' :
    list.length === 1 ? `${isolate(chosen.file.name)}, ${format_bytes(chosen.size)}` :
    `${list.length} files: ${list.map(({file}) => isolate(file.name)).join(', ')}; ` +
    `${format_bytes(total)} in all`;
  show_output_name();
  set_status('');
}

// What went wrong, in words, for the names of the errors that the browsers give.
function cause_of(error_name) {
  const causes = {
    QuotaExceededError: 'the browser has no more room for this page',
    NotAllowedError: 'the browser did not allow it',
    SecurityError: 'the browser does not allow it here',
    NoModificationAllowedError: 'the file is in use, or may not be changed',
    InvalidModificationError: 'the file was changed meanwhile',
    InvalidStateError: 'the browser could not go on with it',
    NotFoundError: 'it was moved or removed',
    NotReadableError: 'it could not be read',
    TypeError: 'a file in this folder cannot have that name',
    TypeMismatchError: 'a folder of that name is in the way',
  };
  return causes[error_name] ?? `the browser gave no reason: ${error_name}`;
}

// The words for a run that failed, from what the worker says failed and why.
function failure_message({what, cause}, name, input_name) {
  const output = isolate(name);
  switch (what) {
    case 'exists':
      return `Cannot open output file: ${output} (the folder already has a file of that name, ` +
             'which was left as it was)';
    case 'open':
      return `Cannot open output file: ${output} (${cause === 'TypeError' ?
        'the browser refuses that name for a file' : cause_of(cause)})`;
    case 'write':
      return `Cannot write output file: ${output} (${cause_of(cause)})`;
    case 'read':
      return `Cannot read input file: ${isolate(input_name)} (it was changed, moved or removed ` +
             'after it was chosen)';
    case 'memory_limit':
      return `Cannot write output file: ${output} (this browser can keep the result only in ` +
             `memory, which holds at most ${memory_route_limit / 2 ** 30} GiB)`;
    case 'no_memory':
      return 'There was not enough memory to start; nothing was written.';
    default:
      return `The run stopped unexpectedly (${cause}); nothing was written.`;
  }
}

// How long a handed-over download may still read its result: two minutes, and two more for each
// GiB. A 4 GiB download was whole on disk 12 s after "Done." in Chromium and in Firefox here
// (docs/performance.md); this leaves room for a disk fifty times slower.
function hold_ms(size) {
  return (2 + 2 * Math.ceil(size / 2 ** 30)) * 60 * 1000;
}

// Lets go of the last result: its temporary, its lock and its address.
async function forget_result() {
  const result = waiting;
  if (!result) return;
  waiting = null;
  clearTimeout(result.timer);
  result_hint.textContent = '';
  URL.revokeObjectURL(result.url);
  if (result.temporary) await remove_temporary(result.temporary);
  result.release();
}

function hand_over(blob, name, size, temporary, release, where) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  const ms = hold_ms(size);
  waiting = {url, temporary, release, timer: setTimeout(forget_result, ms)};
  result_hint.textContent = `Until the download is saved, the result waits in ${where}, for ` +
    `${Math.round(ms / 60000)} minutes at most or until the next Run; closing this tab first ` +
    'abandons it.';
}

// ---- a run ----

// A folder to write into where the browser can write to one; otherwise a download, streamed
// through the private file system where there is one, else held in memory. null, with the
// status said, when there is nothing to write to.
async function choose_route(name) {
  if (typeof window.showDirectoryPicker === 'function') {
    try {
      return {route: 'folder',
              folder: await window.showDirectoryPicker({id: 'keyadd-output', mode: 'readwrite'})};
    } catch (error) {
      if (error.name === 'AbortError') {
        set_status('No folder was chosen, or writing to it was not allowed, so nothing was written.');
      } else {
        set_status(`Cannot open output file: ${isolate(name)} (the folder could not be ` +
                   `chosen: ${cause_of(error.name)})`, true);
      }
      return null;
    }
  }
  return await private_root() !== null ? {route: 'private'} : {route: 'memory'};
}

// Resolves with 'stopped' when Cancel is pressed before the worker has started.
function stopped_before_start() {
  return new Promise((resolve) => {
    stop_before_start = () => resolve('stopped');
  });
}

// Whether the browser keeps enough for this page to hold the result until it is downloaded
// (true), not (false, said), or Cancel was pressed while the browser asked ('stopped');
// it may keep more once asked to keep the page's storage (Firefox asks the user). The figure is
// the browser's estimate: a run may still find less room, and say so.
async function room_for(size, name) {
  if (typeof navigator.storage?.estimate !== 'function') return true;
  const room = async () => {
    const {quota, usage} = await navigator.storage.estimate();
    return quota - usage;
  };
  let left = await room();
  if (size > left && typeof navigator.storage.persist === 'function' &&
      !(await navigator.storage.persisted())) {
    // Firefox asks the person, and the page waits for the answer: say so, and let Cancel end it.
    set_status(`The result needs ${format_bytes(size)} and this browser keeps ` +
               `${format_bytes(Math.max(left, 0))} for this page: waiting for your answer to ` +
               'the browser\'s question whether it may keep more. Cancel ends the run.');
    const answer = await Promise.race([navigator.storage.persist(), stopped_before_start()]);
    if (answer === 'stopped') return 'stopped';
    set_status('');
    if (answer) left = await room();
  }
  if (size <= left) return true;
  set_status(`Cannot write output file: ${isolate(name)} (this browser keeps at most ` +
             `${format_bytes(Math.max(left, 0))} for this page, and the result is ` +
             `${format_bytes(size)})`, true);
  return false;
}

// Run stays where the keyboard is, inert while busy, so that another Enter does nothing; Cancel
// takes the focus only by Tab or a click. A field that had the focus (Enter in the Key field)
// loses it while it is disabled, and gets it back when the run ends.
let focused_before_run = null;
function set_busy(on) {
  if (on) focused_before_run = document.activeElement;
  for (const control of [file_input, key_input, show_key, ...mode_controls, $('use-key')]) {
    control.disabled = on;
  }
  run_button.setAttribute('aria-disabled', on ? 'true' : 'false');
  const cancel_had_focus = document.activeElement === cancel_button;
  cancel_button.hidden = !on;
  cancel_button.disabled = false;
  if (on) return;
  if (cancel_had_focus) {
    run_button.focus();
  } else if (focused_before_run && focused_before_run !== document.body &&
             [document.body, null].includes(document.activeElement)) {
    focused_before_run.focus();
  }
  focused_before_run = null;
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

// Runs the job in a worker of its own; resolves with the worker's last message.
function work(job) {
  return new Promise((resolve) => {
    worker = start_worker();
    const started = performance.now();
    show_progress(0, job.size, started);
    worker.onerror = () => resolve({type: 'crashed'});
    worker.onmessage = (event) => {
      if (event.data.type === 'progress') {
        show_progress(event.data.done, event.data.total ?? job.size, started);
      }
      else resolve(event.data);
    };
    worker.postMessage(job);
  }).finally(() => {
    worker.terminate();
    worker = null;
  });
}

async function finish(result, name, size, release) {
  if (result.route === 'folder') {
    set_status(`Done. ${isolate(name)} was written to the folder ${isolate(result.folder_name)}.`);
    return;
  }
  let blob = result.blob;
  let temporary = null;
  let where = "this tab's memory";
  if (result.route === 'private') {
    temporary = result.temporary_name;
    const file = await (await (await private_root()).getFileHandle(temporary)).getFile();
    // Typed, so that no browser guesses another ending from the bytes; a slice reads nothing.
    blob = file.slice(0, file.size, 'application/octet-stream');
    where = "this browser's storage for this page";
  }
  hand_over(blob, name, size, temporary, release, where);
  set_status(`Done. ${isolate(name)} was handed to the browser's downloads, which may change the ` +
             'name (characters that the disk cannot hold, or a number when the name exists).');
}

async function run_once() {
  const {file, size} = chosen;
  const subtract = $('mode-subtract').checked;
  const {name} = chosen_output();
  set_status('');
  await forget_result();
  const route = await choose_route(name);
  if (!route) return;
  if (route.route === 'private') {
    const room = await room_for(size, name);
    stop_before_start = null;
    if (room === 'stopped') set_status('Cancelled; nothing was written.');
    if (room !== true) return;
  }
  const temporary_name = `keyadd-${Date.now()}-${Math.random().toString(36).slice(2)}.tmp`;
  // Taken before the temporary exists, so that no other tab's clean-up can remove it.
  const release = route.route === 'private' ? await hold_lock(temporary_name) : () => {};
  if (route.route === 'private') running_temporary = temporary_name;
  let unfinished = null;
  if (route.route === 'folder') {
    await remove_unfinished(route.folder);
    unfinished = await remember_unfinished(route.folder, name);
  }
  set_status(`Working on ${isolate(file.name)}…`);
  const job = {
    type: 'run', ...route, file, size, key: found_bytes ?? key_input.value, subtract,
    output_name: name,
    memory_limit: memory_route_limit, temporary_name,
  };
  let result;
  try {
    result = await work(job);
  } catch {
    result = {type: 'no-worker'};
  }
  running_temporary = null;
  await forget_unfinished(unfinished);
  if (result.type === 'done') {
    try {
      await finish({...result, folder_name: route.folder?.name}, name, size, release);
      return;
    } catch (error) {
      set_status(`Cannot write output file: ${isolate(name)} (${cause_of(error.name)})`, true);
      await remove_temporary(temporary_name);
    }
  } else if (result.type === 'cancelled') {
    set_status('Cancelled; nothing was written.');
  } else if (result.type === 'failed') {
    set_status(failure_message(result, name, file.name), true);
  } else if (result.type === 'no-worker') {
    set_status('This browser cannot run the page\'s worker, so nothing was done.', true);
  } else {
    set_status('The page\'s worker stopped unexpectedly; nothing was written.', true);
  }
  release();
}

// ---- finding the key ----

let found = null;  // what the last Find the key found

// A key's bytes for a person: as its characters where they read as typed text (UTF-8 without
// control characters), otherwise printable ASCII as it is, a backslash doubled and every other
// byte as \xNN.
function shown_key(bytes) {
  let text = null;
  try {
    text = new TextDecoder('utf-8', {fatal: true}).decode(bytes);
  } catch {
    // not UTF-8
  }
  if (text !== null && !/[\u0000-\u001f\u007f]/u.test(text)) return {text, typed: true};
  const escape = (byte) => byte === 0x5c ? '\\\\' :
    byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) :
    `\\x${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  return {text: [...bytes].map(escape).join(''), typed: false};
}

// The original's first bytes as text where they read as text, otherwise 16 a line: the offset,
// the bytes in hex (two groups of eight) and as text, printable ASCII as it is and any other
// byte as a dot, so that the strings in a program's header show.
function shown_start(bytes) {
  const text = new TextDecoder('utf-8').decode(bytes);
  const printable = [...text].filter((c) => /[\p{L}\p{N}\p{P}\p{S}\p{Zs}\t\n\r]/u.test(c));
  if (text.length > 0 && printable.length >= 0.95 * [...text].length) return {text, dump: false};
  const hex = (byte) => byte.toString(16).padStart(2, '0');
  const lines = [];
  for (let at = 0; at < Math.min(bytes.length, 256); at += 16) {
    const row = [...bytes.slice(at, at + 16)];
    const half = (from) => row.slice(from, from + 8).map(hex).join(' ');
    const chars = row.map((byte) => byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : '.');
    lines.push(`${at.toString(16).padStart(4, '0')}  ${half(0).padEnd(23)}  ` +
               `${half(8).padEnd(23)}  |${chars.join('')}|`);
  }
  return {text: lines.join('\n'), dump: true};
}

// A bar for each key length, its height how far the file repeats at that length stands out;
// the length found, and its multiples, in the accent colour. Under it, ticks at lengths 1, 64,
// 128 ... and the length found, marked; up its side, the tallest bar's height; and for a screen
// reader, the same in words: the lengths that stand out most.
function plot_periodicity(svg, z, key_length) {
  svg.replaceChildren();
  const top = Math.max(...z, 1);
  const count = Math.max(z.length, 1);
  svg.setAttribute('viewBox', `0 0 ${count} 64`);
  z.forEach((value, index) => {
    const height = Math.max(0, value) / top * 62;
    if (height <= 0) return;
    const bar = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
    const length = index + 1;
    bar.setAttribute('x', index);
    bar.setAttribute('y', 64 - height);
    bar.setAttribute('width', 1);
    bar.setAttribute('height', height);
    bar.setAttribute('class', key_length > 0 && length % (key_length + 1) === key_length ?
      'peak' : 'bar');
    svg.append(bar);
  });
  $('found-plot-top').textContent = `${Math.round(top)}`;
  // A short file's plot ends sooner: a key is looked for up to half its length.
  $('found-plot-longest').textContent = `${z.length}`;
  const at = (length) => `${(length - 0.5) / count * 100}%`;
  const ticks = [1, ...Array.from({length: Math.floor(count / 64)}, (_, k) => 64 * (k + 1))];
  const found_shown = key_length > 0 && key_length <= z.length;
  $('found-plot-x').replaceChildren(...ticks
    .filter((length) => !found_shown || Math.abs(length - key_length) > count / 16)
    .map((length) => {
      const tick = document.createElement('span');
      tick.textContent = `${length}`;
      tick.style.left = at(length);
      return tick;
    }),
  ...(found_shown ? [Object.assign(document.createElement('span'), {
    className: 'found-length', textContent: `${key_length}`})] : []));
  if (found_shown) $('found-plot-x').lastChild.style.left = at(key_length);
  const lengths = Array.from(z, (value, index) => ({length: index + 1, value}));
  const by_height = (a, b) => b.value - a.value;
  if (!found_shown) {
    const tallest = lengths.filter(({value}) => value > 0).sort(by_height).slice(0, 5);
    $('found-plot-text').textContent = tallest.length === 0 ? 'No key length stands out.' :
      `The key lengths that stand out most: ${tallest.map(({length, value}) =>
        `${length} (${Math.round(value)})`).join(', ')}, in standard deviations above chance.`;
    return;
  }
  const in_step = ({length}) => length % (key_length + 1) === key_length;
  const multiples = lengths.filter((entry) => in_step(entry) && entry.length > key_length)
    .slice(0, 3).map(({length}) => length);
  const other = lengths.filter((entry) => !in_step(entry)).sort(by_height)[0];
  $('found-plot-text').textContent =
    `At the key's length, ${key_length}, the file repeats ` +
    `${Math.round(z[key_length - 1])} standard deviations above chance` +
    (multiples.length > 0 ? `, and at the longer lengths in step with it ` +
      `(${multiples.join(', ')} and on) about as much` : '') +
    (other !== undefined ? `; at any other length ${Math.round(Math.max(0, other.value))} at ` +
      `most (${other.length}).` : '.');
}

// A key as the page shows it in a sentence: in an element that isolates its direction, so that
// copying it gives its characters and nothing else (no invisible marks), and in quotes where it
// is empty or starts or ends with a space, which would not show otherwise.
function key_in_sentence(text) {
  const key = document.createElement('bdi');
  key.className = 'key';
  key.textContent = text;
  return text === '' || /^\s|\s$/u.test(text) ? ['"', key, '"'] : [key];
}

// The key line, once, under The key found.
function show_key_line(line, result, text, verdict) {
  if (result.certainty === 'nothing') {
    line.textContent = result.in_part === '' ? `No key found: ${result.why}.`
      : `No key found whole: ${result.why}. ${result.in_part}`;
    return;
  }
  const size = result.key.length;
  line.replaceChildren('Key: ', ...key_in_sentence(text),
    ` (${size} byte${size === 1 ? '' : 's'}), ${verdict}: ${result.why}.`);
}

// What Done says of the groups found: the least sure one's verdict.
function done_status(groups) {
  if (groups.length === 1) {
    const [group] = groups;
    return group.certainty === 'nothing' ? 'Done: no key found.' :
      `Done: a key found, ${group.certainty === 'sure' ? 'sure' : 'a guess'}.`;
  }
  const each = `Done: ${groups.length} groups of files`;
  return groups.some(({certainty}) => certainty === 'nothing') ?
    `${each}, not every one with a key found.` :
    groups.every(({certainty}) => certainty === 'sure') ?
      `${each}, each with a key of its own, all sure.` :
      `${each}, each with a key of its own, not all sure.`;
}

// Which files a group is for, as keyfind names them.
function files_line(group, names) {
  return `${group.files.length === 1 ? 'File' : 'Files'}: ` +
    `${group.files.map((index) => isolate(names[index])).join(', ')}`;
}

// The groups after the first, each with its files and its key line.
function show_other_groups(groups, names) {
  $('found-others').replaceChildren(...groups.slice(1).map((group) => {
    const item = document.createElement('li');
    const files = Object.assign(document.createElement('p'), {textContent: files_line(group, names)});
    const line = Object.assign(document.createElement('p'), {className: 'found-line'});
    const {text} = shown_key(group.key);
    show_key_line(line, group, text, group.certainty === 'sure' ? 'sure' : 'a guess');
    item.append(files, line);
    return item;
  }));
  $('found-others').hidden = groups.length < 2;
}

// What the analysis found: for one file its key; for several, how they group, the first file's
// group in full and the others by their key lines.
function show_found({groups, sampled}, names) {
  const several = names.length > 1;
  $('found-summary').hidden = !several;
  $('found-summary').textContent = !several ? '' : groups.length === 1 ?
    `The ${names.length} files share one key.` :
    `The ${names.length} files come in ${groups.length} groups, each with a key of its own.`;
  $('found-files').hidden = groups.length < 2;
  $('found-files').textContent = groups.length < 2 ? '' : files_line(groups[0], names);
  show_other_groups(groups, names);
  set_status(done_status(groups), groups.some(({certainty}) => certainty === 'nothing'));
  show_group(groups[0], several, names[groups[0].files[0]], sampled);
}

// A group's key line, its notes, the plot of its first file and that file's original's start.
function show_group(result, several, first_name, sampled) {
  found = result;
  const {text, typed} = shown_key(result.key);
  const size = result.key.length;
  const verdict = result.certainty === 'sure' ? 'sure' : 'a guess';
  show_key_line($('found-key'), result, text, verdict);
  const notes = [];
  if (sampled) {
    notes.push(`${isolate(first_name)} is larger than 16 MiB: 16 pieces of 1 MiB spread ` +
               'over it were read.');
  }
  if (result.certainty !== 'nothing' && !typed) {
    notes.push('The key holds bytes that cannot be typed, shown as \\xNN: "Use this key to ' +
               'subtract" hands them to Subtract as they are.');
  }
  const has_key = result.certainty !== 'nothing';
  if (has_key && size === 0) {
    notes.push(result.certainty === 'sure' ?
      `The ${several ? 'files are their own originals' : 'file is its own original'}: no key ` +
      'changed it.' : `The ${several ? 'files may be their own originals' :
        'file may be its own original'}: no key found explains it better.`);
  }
  if (has_key && !result.given_by_a_key) {
    notes.push('No key given to Subtract gives this file back: it starts within a key stream, ' +
               'or was keyed twice.');
  }
  if (result.by_keysub && result.given_by_a_key) {
    notes.push([`If keysub wrote ${several ? 'them' : 'it'}, Add with the key `,
                ...key_in_sentence(shown_key(result.negated_key).text),
                ` gives ${several ? 'each' : 'the'} original back too.`]);
  }
  // Each note a text, or the parts of one around a key.
  $('found-note').replaceChildren(...notes.flatMap((note, index) =>
    [...(index > 0 ? [' '] : []), ...[note].flat()]));
  plot_periodicity($('found-plot'), result.periodicity, size);
  const previewed = has_key && result.given_by_a_key;
  $('found-start-label').hidden = !previewed;
  $('found-start-label').textContent = several ?
    `The first bytes of the original of ${isolate(first_name)}:` : 'The original\'s first bytes:';
  $('found-start').hidden = !previewed;
  const start = previewed ? shown_start(result.start) : {text: '', dump: false};
  $('found-start').textContent = start.text;
  $('found-start').classList.toggle('dump', start.dump);
  $('use-key').hidden = !previewed || size === 0;
  $('found').hidden = false;
}

// Reads the file, writing nothing, and shows what the analysis finds.
async function find_once() {
  const {files} = chosen;
  const names = files.map(({file}) => file.name);
  await forget_result();
  $('found').hidden = true;
  found = null;
  set_status(files.length === 1 ? `Looking for the key of ${isolate(names[0])}…` :
    `Looking for the key of ${files.length} files…`);
  let result;
  try {
    result = await work({type: 'find', files, size: files.reduce((sum, {size}) => sum + size, 0)});
  } catch {
    result = {type: 'no-worker'};
  }
  if (result.type === 'found') {
    show_found(result, names);
  } else if (result.type === 'cancelled') {
    set_status('Cancelled.');
  } else if (result.type === 'failed') {
    const name = names[result.file ?? 0];
    set_status(failure_message(result, name, name), true);
  } else if (result.type === 'no-worker') {
    set_status('This browser cannot run the page\'s worker, so nothing was done.', true);
  } else {
    set_status('The page\'s worker stopped unexpectedly.', true);
  }
}

// The key found goes into the Key field, or, where it cannot be typed, to Subtract as bytes.
function use_found_key() {
  if (!found) return;
  const {text, typed} = shown_key(found.key);
  key_input.value = typed ? text : '';
  found_bytes = typed ? null : found.key;
  $('key-hint').textContent = typed ? default_key_hint :
    'The key found is used as it is, bytes that cannot be typed; a key typed here replaces it.';
  $('mode-subtract').checked = true;
  show_output_name();
  if (several_chosen()) {
    set_status('Subtract with the key found is chosen: choose one of the files, then press Run.');
    file_input.focus();
    return;
  }
  set_status(`Subtract with the key found is chosen: press Run.`);
  run_button.focus();
}

async function run() {
  if (busy) return;
  if (!chosen) {
    set_status('Choose a file first.', true);
    file_input.focus();
    return;
  }
  if (several_chosen() && !find_mode.checked) {
    set_status(one_at_a_time, true);
    file_input.focus();
    return;
  }
  busy = true;
  set_busy(true);
  try {
    await (find_mode.checked ? find_once() : run_once());
  } finally {
    busy = false;
    set_busy(false);
  }
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  run();
});
// A held Enter repeats: only the first press counts.
form.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && event.repeat) event.preventDefault();
});
cancel_button.addEventListener('click', () => {
  if (stop_before_start) {
    stop_before_start();
    return;
  }
  if (!worker) return;
  cancel_button.disabled = true;
  set_status('Cancelling…');
  worker.postMessage({type: 'cancel'});
});
file_input.addEventListener('change', () => choose(file_input.files));
for (const mode of mode_controls) mode.addEventListener('change', show_output_name);
// A key field holds one line: the browser would turn a pasted line end into a space, or drop
// it, and the key would silently be other bytes than the ones pasted. Such a text is refused.
function refuse_line_ends(event, text) {
  if (!/[\r\n]/.test(text ?? '')) return;
  event.preventDefault();
  set_status('The pasted key was not taken: it holds a line end, which the Key field cannot ' +
             'keep, so the key would be other bytes than the ones pasted. Paste it without the ' +
             'line end.', true);
}
key_input.addEventListener('paste',
                           (event) => refuse_line_ends(event, event.clipboardData?.getData('text')));
$('use-key').addEventListener('click', use_found_key);
key_input.addEventListener('input', () => {
  found_bytes = null;
  $('key-hint').textContent = default_key_hint;
});
show_key.addEventListener('change', () => {
  key_input.type = show_key.checked ? 'text' : 'password';
});

document.addEventListener('dragover', (event) => {
  if (busy) return;
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const files = event.dataTransfer.files;
  if (busy || files.length === 0) return;
  const folder = [...event.dataTransfer.items].filter((item) => item.kind === 'file')
    .findIndex((item) => item.webkitGetAsEntry?.()?.isDirectory);
  if (folder >= 0) {
    set_status(`Cannot read input file: ${isolate(files[folder].name)} (a folder: only a file ` +
               'can be transformed)', true);
    return;
  }
  file_input.files = files;
  choose(files);
});

// Leaving asks first while a run works, or while a download may still read its result.
window.addEventListener('beforeunload', (event) => {
  if (busy || waiting) {
    event.preventDefault();
    event.returnValue = '';
  }
});

// Nothing of a tab outlives it: the result that waits for its download, and the file of a run
// cut short, are removed as the page goes, where the browser lets that finish; the next load
// removes what it did not. A page kept for the back button keeps them, since it may come back.
window.addEventListener('pagehide', (event) => {
  if (event.persisted) return;
  worker?.terminate();
  for (const name of [waiting?.temporary, running_temporary]) {
    if (name) private_folder?.removeEntry(name).catch(() => {});
  }
});

choose(file_input.files);
remove_unheld_temporaries();
