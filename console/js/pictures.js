// Pictures in the browser: a small preview of a chosen image, and a picture
// too large for a device made smaller (a canvas, as JPEG) before it is sent.
// Files the browser cannot decode have no preview and cannot be shrunk.

const PREVIEW_PX = 160;
const SHRINK_QUALITY = 0.85;
const SHRINK_TRIES = 6;

async function bitmapOf(file) {
  try {
    return await createImageBitmap(file);
  } catch (_) {
    return null;
  }
}

function canvasOf(bitmap, scale) {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  canvas.getContext("2d").drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  return canvas;
}

// A data: URL of a small JPEG of the image (the page's policy allows data:
// images only), or "" when the file is no picture the browser can read.
export async function previewOf(file) {
  const bitmap = await bitmapOf(file);
  if (!bitmap) return "";
  const scale = Math.min(1, PREVIEW_PX / Math.max(bitmap.width, bitmap.height));
  const url = canvasOf(bitmap, scale).toDataURL("image/jpeg", 0.8);
  bitmap.close();
  return url;
}

// A JPEG of at most `limit` bytes, as a File named like the original;
// null when the browser cannot read the picture or cannot get it small enough.
export async function shrunk(file, limit) {
  const bitmap = await bitmapOf(file);
  if (!bitmap) return null;
  // Bytes go roughly with the pixel count; start a little below the ratio.
  let scale = Math.min(1, Math.sqrt(limit / file.size) * 0.9);
  try {
    for (let attempt = 0; attempt < SHRINK_TRIES; attempt += 1) {
      const blob = await new Promise((resolve) => canvasOf(bitmap, scale).toBlob(resolve, "image/jpeg", SHRINK_QUALITY));
      if (blob && blob.size <= limit) return new File([blob], file.name.replace(/\.[^.]*$/, "") + ".jpg", { type: "image/jpeg" });
      scale *= 0.8;
    }
    return null;
  } finally {
    bitmap.close();
  }
}
