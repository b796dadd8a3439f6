// Result files as one binary body, so a page hands back thousands of them in
// one request: per file a little-endian uint32 name length, the UTF-8 name,
// a uint32 byte count and the bytes.
export function packFiles(files) {
  const encoder = new TextEncoder();
  const parts = [];
  for (const [name, content] of files) {
    const nameBytes = encoder.encode(name);
    const bytes = typeof content === 'string' ? encoder.encode(content) : content;
    const head = new DataView(new ArrayBuffer(4));
    head.setUint32(0, nameBytes.length, true);
    parts.push(new Uint8Array(head.buffer), nameBytes);
    const size = new DataView(new ArrayBuffer(4));
    size.setUint32(0, bytes.length, true);
    parts.push(new Uint8Array(size.buffer), bytes);
  }
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

export function unpackFiles(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const decoder = new TextDecoder();
  const files = [];
  for (let at = 0; at < bytes.length;) {
    const nameLength = view.getUint32(at, true);
    const name = decoder.decode(bytes.subarray(at + 4, at + 4 + nameLength));
    at += 4 + nameLength;
    const size = view.getUint32(at, true);
    files.push([name, bytes.slice(at + 4, at + 4 + size)]);
    at += 4 + size;
  }
  return files;
}
