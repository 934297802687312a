// Part files, as plotwise-cli --part writes them (docs/collection-page.md):
// a first line, then records of a kind byte, a length (4 bytes,
// little-endian), the bytes and their CRC-32.
import { crc32 } from './keyless.mjs';

/** The records of a part: { kind, payload } each. */
export function partRecords(part) {
  const records = [];
  for (let at = part.indexOf(10) + 1; at < part.length;) {
    const length = part.readUInt32LE(at + 1);
    records.push({ kind: String.fromCharCode(part[at]), payload: part.subarray(at + 5, at + 5 + length) });
    at += 5 + length + 4;
  }
  return records;
}

/** A part of `records`, each with its length and checksum. */
export function partBytes(records, firstLine = 'plotwise-part 2\n') {
  const pieces = [Buffer.from(firstLine, 'latin1')];
  for (const { kind, payload } of records) {
    const head = Buffer.alloc(5);
    head[0] = kind.charCodeAt(0);
    head.writeUInt32LE(payload.length, 1);
    const crc = Buffer.alloc(4);
    crc.writeUInt32LE(crc32(Buffer.concat([head, payload])));
    pieces.push(head, payload, crc);
  }
  return Buffer.concat(pieces);
}

/** The end record after `records`: the bytes of their packed runs. */
export function endOf(records) {
  const packed = Buffer.alloc(8);
  packed.writeBigUInt64LE(BigInt(records.filter((r) => r.kind === 'R').reduce((sum, r) => sum + r.payload.length, 0)));
  return { kind: 'E', payload: packed };
}

/**
 * The records of `records` (one run of one piece, then the file's JSON) with
 * a later segment of the run starting at each of `starts`, an end after them.
 */
export function withSegmentStarts(records, starts) {
  const packed = Buffer.from(records[0].payload);
  // The run's first byte is its size, under 128 here; its fourth says which
  // columns follow the last, where the segment starts go.
  packed[3] |= 2;
  const steps = starts.map((start, i) => start - (i > 0 ? starts[i - 1] : 0));
  const marked = [{ kind: 'R', payload: Buffer.concat([packed, Buffer.from([starts.length, ...steps])]) }, records[1]];
  return [...marked, endOf(marked)];
}
