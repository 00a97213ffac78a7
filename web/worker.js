// SPDX-License-Identifier: MIT
// The page's worker: reads the chosen file in chunks, runs each through the WebAssembly key
// stream and streams it to the output, so that the page stays responsive and memory does not
// grow with the file. One worker does one run and is then ended, taking the key with it.
'use strict';

const chunk_size = 1024 * 1024;
const reads_in_flight = 4;
const progress_interval_ms = 100;

// The WebAssembly module, inlined when the page is put together.
const wasm_base64 = '@KEYADD_WASM_BASE64@';

// A run that failed: what failed (open, write, read, exists, memory_limit or no_memory) and the
// browser's name for the cause, which the page puts into words.
// For a run over several files, which of them (its place in the list).
class RunError extends Error {
  constructor(what, cause = '', file = 0) {
    super(what);
    this.what = what;
    this.cause = cause;
    this.file = file;
  }
}
class Cancelled extends Error {}

// The name of an error the browser gave, to carry across to the page.
const name_of = (error) => error?.name ?? String(error);

let cancelled = false;

// Resolves in a task of its own, so that the page's messages (Cancel) are taken in between:
// reads and writes may complete in microtasks alone, which never let a message through.
const ticks = new MessageChannel();
function next_task() {
  return new Promise((resolve) => {
    ticks.port1.onmessage = () => resolve();
    ticks.port2.postMessage(null);
  });
}

function report_failure(error) {
  if (error instanceof Cancelled) {
    self.postMessage({type: 'cancelled'});
  } else if (error instanceof RunError) {
    self.postMessage({type: 'failed', what: error.what, cause: error.cause, file: error.file});
  } else {
    self.postMessage({type: 'failed', what: 'unexpected', cause: String(error)});
  }
}

self.onmessage = (event) => {
  if (event.data.type === 'cancel') {
    cancelled = true;
  } else if (event.data.type === 'run') {
    run(event.data).then((result) => self.postMessage({type: 'done', ...result}), report_failure);
  } else if (event.data.type === 'find') {
    find(event.data).then((result) => self.postMessage({type: 'found', ...result}),
                          report_failure);
  }
};

async function load_transform() {
  const bytes = Uint8Array.from(atob(wasm_base64), (c) => c.charCodeAt(0));
  // It imports a notice of memory growth, after which views are made afresh anyway, and the
  // exit that an allocation that failed inside the analysis ends in.
  const imports = {
    env: {emscripten_notify_memory_growth: () => {}},
    wasi_snapshot_preview1: {proc_exit: () => { throw new RunError('no_memory'); }},
  };
  const {instance} = await WebAssembly.instantiate(bytes, imports);
  instance.exports._initialize();
  return instance.exports;
}

// The key stream for the key's UTF-8 bytes, or for the bytes themselves where the page hands
// over a key that keyfind found; the copies of the key are wiped.
function new_stream(wasm, key, subtract) {
  const key_bytes = typeof key === 'string' ? new TextEncoder().encode(key) : key;
  const key_memory = wasm.buffer_new(Math.max(key_bytes.length, 1));
  if (key_memory === 0) throw new RunError('no_memory');
  new Uint8Array(wasm.memory.buffer, key_memory, key_bytes.length).set(key_bytes);
  const stream = wasm.stream_new(key_memory, key_bytes.length, subtract ? 1 : 0);
  new Uint8Array(wasm.memory.buffer, key_memory, key_bytes.length).fill(0);
  key_bytes.fill(0);
  wasm.buffer_delete(key_memory);
  if (stream === 0) throw new RunError('no_memory');
  return stream;
}

// Reads the file's chunks in order into one reused buffer, each checked for its full length: a
// file changed or removed since it was chosen must never pass for a short or empty one. A new
// buffer for every chunk would leave the collector gigabytes behind on a large file.
async function* chunks_of(file, size, read_error) {
  let reader;
  try {
    reader = file.stream().getReader({mode: 'byob'});
  } catch {
    yield* chunks_by_slices(file, size, read_error);  // no byte streams in this browser
    return;
  }
  let buffer = new ArrayBuffer(Math.min(chunk_size, Math.max(size, 1)));
  try {
    for (let offset = 0; offset < size;) {
      const length = Math.min(chunk_size, size - offset);
      for (let filled = 0; filled < length;) {
        let result;
        try {
          result = await reader.read(new Uint8Array(buffer, filled, length - filled));
        } catch {
          throw read_error();
        }
        if (result.done) throw read_error();
        buffer = result.value.buffer;  // handed back, as a byte stream does
        filled += result.value.byteLength;
      }
      offset += length;
      yield new Uint8Array(buffer, 0, length);  // valid until the next chunk is asked for
    }
  } finally {
    reader.cancel().catch(() => {});
  }
}

// The same with a new buffer for each chunk, a few reads ahead.
async function* chunks_by_slices(file, size, read_error) {
  const pending = [];
  let next_offset = 0;
  const read_next = () => {
    const start = next_offset;
    const length = Math.min(chunk_size, size - start);
    next_offset += length;
    const read = file.slice(start, start + length).arrayBuffer();
    read.catch(() => {});  // seen where it is awaited
    pending.push({read, length});
  };
  while (next_offset < size && pending.length < reads_in_flight) read_next();
  while (pending.length > 0) {
    const {read, length} = pending.shift();
    let data;
    try {
      data = await read;
    } catch {
      throw read_error();
    }
    if (data.byteLength !== length) throw read_error();
    if (next_offset < size) read_next();
    yield new Uint8Array(data);
  }
}

// Where the output goes. Each sink has write(Uint8Array), finish() and discard(); a sink that
// keeps the data copies it, since the array is reused for the next chunk.
async function folder_sink(folder, name) {
  let exists = true;
  try {
    await folder.getFileHandle(name);
  } catch (error) {
    if (error.name === 'TypeMismatchError') exists = true;  // a folder of that name
    else if (error.name === 'NotFoundError') exists = false;
    else throw new RunError('open', name_of(error));  // TypeError: a name the browser refuses
  }
  if (exists) {
    throw new RunError('exists');
  }
  let handle;
  let writable;
  try {
    handle = await folder.getFileHandle(name, {create: true});
    writable = await handle.createWritable();
  } catch (error) {
    await remove_if_empty(folder, name);
    throw new RunError('open', name_of(error));
  }
  return {
    // The browser writes to a file of its own and puts it in place only when it is closed.
    write: (data) => writable.write(data),
    finish: async () => {
      await writable.close();
      return {route: 'folder'};
    },
    discard: async () => {
      await writable.abort().catch(() => {});
      await remove_if_empty(folder, name);
    },
  };
}

// Removes the file this run created, but never one that holds anything: someone else's.
async function remove_if_empty(folder, name) {
  try {
    const file = await (await folder.getFileHandle(name)).getFile();
    if (file.size === 0) await folder.removeEntry(name);
  } catch {
    // nothing was created, or it is gone
  }
}

async function private_sink(temporary_name, write_error) {
  const root = await navigator.storage.getDirectory();
  const handle = await root.getFileHandle(temporary_name, {create: true});
  const discard = () => root.removeEntry(temporary_name).catch(() => {});
  if (typeof handle.createSyncAccessHandle !== 'function') {
    const writable = await handle.createWritable();
    return {
      write: (data) => writable.write(data),
      finish: async () => {
        await writable.close();
        return {route: 'private', temporary_name};
      },
      discard: async () => {
        await writable.abort().catch(() => {});
        await discard();
      },
    };
  }
  const access = await handle.createSyncAccessHandle();
  let offset = 0;
  return {
    write: (data) => {
      const written = access.write(data, {at: offset});
      if (written !== data.byteLength) throw write_error({name: 'QuotaExceededError'});
      offset += written;
    },
    finish: async () => {
      access.flush();
      access.close();
      return {route: 'private', temporary_name};
    },
    discard: async () => {
      try {
        access.close();
      } catch {
        // already closed
      }
      await discard();
    },
  };
}

function memory_sink(size, limit) {
  if (size > limit) {
    throw new RunError('memory_limit');
  }
  const parts = [];
  return {
    write: (data) => {
      parts.push(data.slice());
    },
    // Typed, so that no browser guesses another ending from the bytes.
    finish: async () => ({route: 'memory',
                          blob: new Blob(parts, {type: 'application/octet-stream'})}),
    discard: async () => {
      parts.length = 0;
    },
  };
}

async function open_sink(job, write_error) {
  try {
    if (job.route === 'folder') return await folder_sink(job.folder, job.output_name);
    if (job.route === 'private') return await private_sink(job.temporary_name, write_error);
  } catch (error) {
    if (error instanceof RunError) throw error;
    throw new RunError('open', name_of(error));
  }
  return memory_sink(job.size, job.memory_limit);
}

async function run(job) {
  const read_error = () => new RunError('read');
  const write_error = (error) => new RunError('write', name_of(error));

  const wasm = await load_transform();
  const stream = new_stream(wasm, job.key, job.subtract);
  job.key = '';
  const buffer = wasm.buffer_new(chunk_size);
  if (buffer === 0) throw new RunError('no_memory');

  const sink = await open_sink(job, write_error);
  let done = 0;
  let last_report = 0;
  try {
    for await (const chunk of chunks_of(job.file, job.size, read_error)) {
      await next_task();
      if (cancelled) throw new Cancelled();
      const transformed = new Uint8Array(wasm.memory.buffer, buffer, chunk.length);
      transformed.set(chunk);
      wasm.stream_apply(stream, buffer, chunk.length);
      try {
        // Written before the next chunk reuses the module's buffer.
        await sink.write(transformed);
      } catch (error) {
        throw error instanceof RunError ? error : write_error(error);
      }
      done += chunk.length;
      const now = performance.now();
      if (now - last_report >= progress_interval_ms) {
        last_report = now;
        self.postMessage({type: 'progress', done});
      }
    }
    if (cancelled) throw new Cancelled();
    let result;
    try {
      result = await sink.finish();
    } catch (error) {
      throw write_error(error);
    }
    self.postMessage({type: 'progress', done});
    return result;
  } catch (error) {
    await sink.discard();
    throw error;
  } finally {
    wasm.stream_delete(stream);
    wasm.buffer_delete(buffer);
  }
}

// ---- finding the key ----

// What to read of the chosen files: one file as the shared plan names its parts, several each
// from its start up to its share. Offsets and sizes, file after file.
function reading_plan(wasm, files) {
  if (files.length === 1) {
    const most_ranges = wasm.sample_most_ranges();
    const plan = wasm.buffer_new(2 * most_ranges * 8);
    if (plan === 0) throw new RunError('no_memory');
    const count = wasm.sample_plan(files[0].size, plan, plan + most_ranges * 8);
    const offsets = new Float64Array(wasm.memory.buffer, plan, count).slice();
    const sizes = new Float64Array(wasm.memory.buffer, plan + most_ranges * 8, count).slice();
    wasm.buffer_delete(plan);
    return {offsets: [...offsets], sizes: [...sizes], counts: [count], whole: true,
            sampled: count > 1};
  }
  const limit = wasm.several_read_limit(files.length);
  return {offsets: files.map(() => 0), sizes: files.map(({size}) => Math.min(size, limit)),
          counts: files.map(() => 1), whole: files.every(({size}) => size <= limit),
          sampled: false};
}

// Doubles copied into module memory.
function doubles_in(wasm, values) {
  const at = wasm.buffer_new(Math.max(values.length, 1) * 8);
  if (at === 0) throw new RunError('no_memory');
  new Float64Array(wasm.memory.buffer, at, values.length).set(values);
  return at;
}

// A group's key, its words, and its first file's first bytes as the key gives them back.
function group_found(wasm, group, data, starts, read) {
  const memory = wasm.memory.buffer;
  const key = new Uint8Array(memory, wasm.finding_key(group), wasm.finding_key_size(group)).slice();
  const negated_key = new Uint8Array(memory, wasm.finding_negated_key(group), key.length).slice();
  const text = (at, size) => new TextDecoder().decode(new Uint8Array(memory, at, size));
  const files = [...new Uint32Array(memory, wasm.finding_files(group),
                                    wasm.finding_files_size(group))];
  const periodicity = new Float64Array(memory, wasm.finding_periodicity(group),
                                       wasm.finding_periodicity_size(group)).slice();
  const first = files[0];
  const start = new Uint8Array(memory, data + starts[first], Math.min(read[first], 1024)).slice();
  const given_by_a_key = wasm.finding_given_by_a_key(group) === 1;
  if (key.length > 0 && given_by_a_key) {
    const stream = new_stream(wasm, key.slice(), true);
    const buffer = wasm.buffer_new(Math.max(start.length, 1));
    new Uint8Array(wasm.memory.buffer, buffer, start.length).set(start);
    wasm.stream_apply(stream, buffer, start.length);
    start.set(new Uint8Array(wasm.memory.buffer, buffer, start.length));
    wasm.buffer_delete(buffer);
    wasm.stream_delete(stream);
  }
  return {certainty: ['sure', 'guess', 'nothing'][wasm.finding_certainty(group)], key, files,
          why: text(wasm.finding_why(group), wasm.finding_why_size(group)),
          in_part: text(wasm.finding_in_part(group), wasm.finding_in_part_size(group)),
          by_keysub: wasm.finding_by_keysub(group) === 1, negated_key, periodicity, start,
          given_by_a_key};
}

// The analysis of the chosen files, writing nothing: the parts of them that the plan names,
// read into module memory one after another, and for each group of files that share a key,
// what was found.
async function find(job) {
  const wasm = await load_transform();
  const plan = reading_plan(wasm, job.files);
  const total = plan.sizes.reduce((sum, size) => sum + size, 0);
  const data = wasm.buffer_new(Math.max(total, 1));
  if (data === 0) throw new RunError('no_memory');
  const buffers = [data];
  let findings = 0;
  try {
    // Where each file's bytes start in data.
    const starts = [];
    let filled = 0;
    let range = 0;
    for (const [index, {file}] of job.files.entries()) {
      starts.push(filled);
      for (let k = 0; k < plan.counts[index]; ++k, ++range) {
        await next_task();
        if (cancelled) throw new Cancelled();
        const [offset, size] = [plan.offsets[range], plan.sizes[range]];
        let bytes;
        try {
          bytes = await file.slice(offset, offset + size).arrayBuffer();
        } catch {
          throw new RunError('read', '', index);
        }
        if (bytes.byteLength !== size) throw new RunError('read', '', index);
        new Uint8Array(wasm.memory.buffer, data + filled, size).set(new Uint8Array(bytes));
        filled += size;
        self.postMessage({type: 'progress', done: filled, total});
      }
    }
    await next_task();
    if (cancelled) throw new Cancelled();
    const [offsets, sizes, counts] = [plan.offsets, plan.sizes, plan.counts]
      .map((values) => doubles_in(wasm, values));
    buffers.push(offsets, sizes, counts);
    findings = wasm.findings_new(data, offsets, sizes, counts, job.files.length,
                                 plan.whole ? 1 : 0);
    const read = starts.map((start, index) => (starts[index + 1] ?? filled) - start);
    const groups = Array.from({length: wasm.findings_size(findings)}, (_, index) =>
      group_found(wasm, wasm.findings_group(findings, index), data, starts, read));
    return {groups, sampled: plan.sampled};
  } finally {
    if (findings !== 0) wasm.findings_delete(findings);
    for (const buffer of buffers) wasm.buffer_delete(buffer);
  }
}
