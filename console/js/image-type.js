// What a file is, by its first bytes rather than its name: only pictures a
// display can show are sent (JPEG, PNG, GIF, WebP, BMP). A file named
// photo.jpg that holds text stays text.

// Enough for every signature below.
export const HEAD_BYTES = 32;

const ascii = (bytes, at, text) => [...text].every((char, index) => bytes[at + index] === char.charCodeAt(0));
const starts = (bytes, signature) => signature.every((byte, index) => bytes[index] === byte);
// The sizes of the header that follows a BMP's first 14 bytes, one per
// version of the format; "BM" alone begins too many other files.
const BMP_HEADERS = [12, 16, 40, 52, 56, 64, 108, 124];

const SIGNATURES = [
  ["image/jpeg", (b) => starts(b, [0xff, 0xd8, 0xff])],
  ["image/png", (b) => starts(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])],
  ["image/gif", (b) => ascii(b, 0, "GIF87a") || ascii(b, 0, "GIF89a")],
  ["image/webp", (b) => ascii(b, 0, "RIFF") && ascii(b, 8, "WEBP")],
  ["image/bmp", (b) => ascii(b, 0, "BM") && b.length >= 18 && BMP_HEADERS.includes(b[14] | (b[15] << 8) | (b[16] << 16) | (b[17] << 24))],
];

export const IMAGE_TYPES = SIGNATURES.map(([type]) => type);

// The image type of a file that begins with `bytes`, or "" for anything else.
export function imageType(bytes) {
  const head = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  for (const [type, matches] of SIGNATURES) if (matches(head)) return type;
  return "";
}

// { type } for a picture to send, or { problem } ("empty", "unreadable",
// "notImage") for a file that must not go out.
export async function checkFile(file) {
  if (!file || file.size === 0) return { problem: "empty" };
  let head;
  try {
    head = new Uint8Array(await file.slice(0, HEAD_BYTES).arrayBuffer());
  } catch (_) {
    // Moved or deleted since it was chosen, or no permission to read it.
    return { problem: "unreadable" };
  }
  if (head.length === 0) return { problem: "unreadable" };
  const type = imageType(head);
  return type ? { type } : { problem: "notImage" };
}
