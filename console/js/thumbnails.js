// Thumbnails of the images uploaded from this browser, kept in IndexedDB:
// no device endpoint gives image bytes back. Keyed by device ID and image
// name. Without IndexedDB (a locked-down browser) there are just none.

const DB_NAME = "tavixThumbnails";
const STORE = "thumbnails";

let opened = null;

function database() {
  if (!opened) {
    opened = new Promise((resolve) => {
      try {
        const request = indexedDB.open(DB_NAME, 1);
        request.onupgradeneeded = () => request.result.createObjectStore(STORE);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(null);
      } catch (_) {
        resolve(null);
      }
    });
  }
  return opened;
}

async function transaction(mode, work) {
  const db = await database();
  if (!db) return null;
  return new Promise((resolve) => {
    const tx = db.transaction(STORE, mode);
    const result = work(tx.objectStore(STORE));
    tx.oncomplete = () => resolve(result && "result" in result ? result.result : null);
    tx.onerror = () => resolve(null);
    tx.onabort = () => resolve(null);
  });
}

const key = (deviceId, name) => `${deviceId}/${name}`;
const range = (deviceId) => IDBKeyRange.bound(`${deviceId}/`, `${deviceId}/\uffff`);

export function keepThumbnail(deviceId, name, url) {
  if (!url) return Promise.resolve(null);
  return transaction("readwrite", (store) => store.put(url, key(deviceId, name)));
}

// name -> data: URL, for one device.
export async function thumbnailsOf(deviceId) {
  const found = new Map();
  const db = await database();
  if (!db) return found;
  await new Promise((resolve) => {
    const tx = db.transaction(STORE, "readonly");
    const cursor = tx.objectStore(STORE).openCursor(range(deviceId));
    cursor.onsuccess = () => {
      const at = cursor.result;
      if (!at) return;
      found.set(String(at.key).slice(deviceId.length + 1), at.value);
      at.continue();
    };
    tx.oncomplete = resolve;
    tx.onerror = resolve;
  });
  return found;
}

export function dropThumbnail(deviceId, name) {
  return transaction("readwrite", (store) => store.delete(key(deviceId, name)));
}

export function dropThumbnails(deviceId) {
  return transaction("readwrite", (store) => store.delete(range(deviceId)));
}
