// SPDX-License-Identifier: MIT
// What the page keeps outside its own memory, and finds again when a tab was closed or crashed:
// the download route's temporaries in the private file system, each held by a Web Lock while a
// tab needs it, and the notes of the outputs that a run is writing into a folder. The page's
// script follows this one in the same element.
'use strict';

// keyadd-TIME-RANDOM.tmp, TIME in milliseconds since 1970
const temporary_name_pattern = /^keyadd-(\d+)-[a-z0-9]+\.tmp$/;
// Where Web Locks are missing, a temporary older than this belongs to no open tab.
const stale_temporary_ms = 24 * 60 * 60 * 1000;
// Each temporary is held by a Web Lock of this name and its own for as long as a tab needs it:
// the browser lets a tab's locks go when the tab is closed, or navigates away.
const lock_prefix = 'keyadd-temporary:';

// The private file system, or null where the browser has none (or none for this page). Kept
// once found, so that a page that goes away can ask for a removal at once (pagehide).
let private_folder;
async function private_root() {
  if (private_folder === undefined) {
    try {
      private_folder = await navigator.storage.getDirectory();
    } catch {
      private_folder = null;
    }
  }
  return private_folder;
}

// ---- the temporaries of the download route ----

const has_locks = () => typeof navigator.locks?.request === 'function';

// Takes the lock of a temporary's name; resolves with the function that lets it go.
function hold_lock(name) {
  if (!has_locks()) return Promise.resolve(() => {});
  return new Promise((resolve, reject) => {
    navigator.locks.request(lock_prefix + name, () => new Promise((release) => resolve(release)))
      .catch(reject);
  });
}

// Removes every temporary that no open tab holds: what a closed tab, a reload or a crash left.
// Without Web Locks, those older than a day.
async function remove_unheld_temporaries() {
  const root = await private_root();
  if (!root || typeof root.keys !== 'function') return;
  const names = [];
  for await (const name of root.keys()) {
    const match = temporary_name_pattern.exec(name);
    if (match && (has_locks() || Date.now() - Number(match[1]) > stale_temporary_ms)) {
      names.push(name);
    }
  }
  for (const name of names) {
    const remove = () => root.removeEntry(name).catch(() => {});
    if (!has_locks()) {
      await remove();
      continue;
    }
    await navigator.locks.request(lock_prefix + name, {ifAvailable: true},
                                  async (lock) => { if (lock) await remove(); });
  }
}

async function remove_temporary(name) {
  const root = await private_root();
  if (root) await root.removeEntry(name).catch(() => {});
}

// ---- outputs that a closed tab left unfinished in a folder ----

const unfinished_store = 'unfinished-outputs';

function open_database() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('keyadd', 1);
    request.onupgradeneeded = () => request.result.createObjectStore(unfinished_store,
                                                                     {autoIncrement: true});
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// Runs one request on the store and resolves with its result.
async function in_store(mode, make_request) {
  const database = await open_database();
  try {
    return await new Promise((resolve, reject) => {
      const request = make_request(database.transaction(unfinished_store, mode)
        .objectStore(unfinished_store));
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  } finally {
    database.close();
  }
}

// Every note below, as [key, {folder, name}].
async function all_unfinished() {
  const database = await open_database();
  try {
    return await new Promise((resolve, reject) => {
      const entries = [];
      const request = database.transaction(unfinished_store).objectStore(unfinished_store)
        .openCursor();
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) {
          resolve(entries);
          return;
        }
        entries.push([cursor.key, cursor.value]);
        cursor.continue();
      };
      request.onerror = () => reject(request.error);
    });
  } finally {
    database.close();
  }
}

// Notes the output a run is about to create in a folder, until the run has ended; the key.
async function remember_unfinished(folder, name) {
  try {
    return await in_store('readwrite', (store) => store.add({folder, name}));
  } catch {
    return null;  // no storage for it: a closed tab may then leave an empty file
  }
}

async function forget_unfinished(key) {
  if (key !== null) await in_store('readwrite', (store) => store.delete(key)).catch(() => {});
}

// Removes what a tab closed mid-run left in a folder that the browser lets the page write to
// again: only an empty file, never one with anything in it.
async function remove_unfinished(chosen_folder) {
  let entries;
  try {
    entries = await all_unfinished();
  } catch {
    return;
  }
  for (const [key, {folder, name}] of entries) {
    try {
      const writable = await folder.isSameEntry(chosen_folder) ? chosen_folder :
        await folder.queryPermission({mode: 'readwrite'}) === 'granted' ? folder : null;
      if (!writable) continue;  // until the browser lets the page at that folder again
      const file = await (await writable.getFileHandle(name)).getFile();
      if (file.size === 0) await writable.removeEntry(name);
    } catch (error) {
      if (error.name !== 'NotFoundError') continue;
    }
    await forget_unfinished(key);
  }
}
