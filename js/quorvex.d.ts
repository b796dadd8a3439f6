// Types of the JavaScript loader (quorvex.mjs) and of every export of the
// library and its JSON keys (quorvex-exports.d.ts, generated from the C
// interface and the settings reference).

import type { QuorvexExports, QuorvexSettings } from './quorvex-exports';

// QuorvexExports, QuorvexSettings and one <Export>Settings interface per
// export that reads JSON keys.
export * from './quorvex-exports';

/** An address in the module's memory; 0 is the null block. */
export type Pointer = number;

/** The name of one of the library's exported functions. */
export type ExportName = keyof QuorvexExports;

/**
 * The JSON keys of an export, for a settings object that tsc checks before
 * JSON.stringify turns it into the export's text.
 */
export type SettingsOf<N extends keyof QuorvexSettings> = QuorvexSettings[N];

export type ElementArray =
  | Float64Array | Float32Array | Int32Array | Uint32Array
  | Int16Array | Uint16Array | Int8Array | Uint8Array;

export interface ElementType {
  readonly code: 64 | 16 | 8 | 768 | 4 | 512 | 256 | 2;
  readonly name: 'double' | 'float' | 'int32' | 'uint32' | 'int16' | 'uint16' | 'int8' | 'uint8';
  readonly size: 1 | 2 | 4 | 8;
  readonly array: { new (length: number): ElementArray; new (buffer: ArrayBufferLike): ElementArray };
}

export declare const MAGIC: Readonly<{
  vector: 20001; matrix: 20002; image: 20003; grid: 20004; combo: 20005; collection: 20006;
}>;

/** The eight element types in the library's order, by data-type code. */
export declare const ELEMENT_TYPES: readonly ElementType[];
export declare function elementTypeOfCode(code: number): ElementType | null;
/** Throws a TypeError for anything but the eight typed arrays (or Uint8ClampedArray). */
export declare function elementTypeOfArray(data: ElementArray | Uint8ClampedArray): ElementType;

export interface ImageGeometry {
  /** Up to five counts: x, y, z, frames, components (missing ones are 1). */
  dimensions?: readonly number[];
  /** Up to five spacings in millimetres (missing ones are 1). */
  spacing?: readonly number[];
}

/** Block bytes; they throw a RangeError when the geometry does not fit the data. */
export declare function encodeImage(data: ElementArray, geometry?: ImageGeometry): Uint8Array;
export declare function encodeMatrix(data: ElementArray, rows: number, cols: number): Uint8Array;
export declare function encodeVector(data: ElementArray): Uint8Array;

/** Byte size of the block at byte offset `at` of a view, or -1 when its header cannot be read. */
export declare function blockByteSize(view: DataView, at?: number): number;

export interface DecodedBlock {
  magic: number;
  typeCode: number;
  headerBytes: number;
  dataBytes: number;
  /** Matrices. */
  rows?: number;
  cols?: number;
  /** Images. */
  dimensions?: number[];
  spacing?: number[];
  /** A copy: a typed array of the element type for vectors, matrices and images, the raw bytes otherwise. */
  data: ElementArray;
}

export declare function decodeBlock(bytes: Uint8Array): DecodedBlock;

/** The emscripten factory that quorvex.js defines as createQuorvexModule. */
export type QuorvexFactory = (settings: object) => Promise<object>;

export interface LoadOptions {
  /** The factory, where quorvex.js was loaded by a script tag, importScripts or a bundler. */
  factory?: QuorvexFactory;
  /** Node: where quorvex.js lies (default beside quorvex.mjs). */
  modulePath?: string | URL;
  /** Node: where quorvex.wasm lies (default beside quorvex.js). */
  wasmPath?: string | URL;
  /** The module's bytes, when the host has them already. */
  wasmBinary?: ArrayBuffer | Uint8Array;
  /** Where the module finds quorvex.wasm, from its file name. */
  locateFile?: (file: string, scriptDirectory: string) => string;
  /** Receive the library's standard output and error, a line at a time. */
  print?: (line: string) => void;
  printErr?: (line: string) => void;
}

export declare function loadQuorvex(options?: LoadOptions): Promise<Quorvex>;

export declare class Quorvex {
  constructor(module: object);
  /** The emscripten module. */
  readonly module: any;
  /** Every export by its plain name, as the module exports it: numbers in, a number out. */
  readonly exports: Readonly<Record<ExportName, (...args: number[]) => number>>;
  /** The module's memory; renewed whenever it grows, so read it again after each call. */
  readonly heap: Uint8Array;

  has(name: string): name is ExportName;
  /**
   * Calls an export: addresses and numbers pass as they are, null becomes 0,
   * strings become NUL-terminated UTF-8 texts that live for the call.
   */
  call<N extends ExportName>(name: N, ...args: Parameters<QuorvexExports[N]>): ReturnType<QuorvexExports[N]>;
  /** A registered block of `size` bytes from allocate_js_array; throws a RangeError when it fails. */
  allocate(size: number): Pointer;
  writeBytes(bytes: Uint8Array): Pointer;
  writeImage(data: ElementArray, geometry?: ImageGeometry): Pointer;
  writeMatrix(data: ElementArray, rows: number, cols: number): Pointer;
  writeVector(data: ElementArray): Pointer;
  blockSize(p: Pointer): number;
  /** A copy of the whole block, or null for the null address. */
  readBytes(p: Pointer): Uint8Array | null;
  readBlock(p: Pointer): DecodedBlock | null;
  /** A file of the module's own file system as text (the log of redirect_stdout), or null. */
  readFile(path: string): string | null;
  /** Frees blocks through jsdel_array; null addresses are skipped. */
  free(...blocks: Array<Pointer | null | undefined>): void;
}
