// A small typed host, compiled with `tsc --noEmit` (never run): it must
// type-check against js/quorvex.d.ts as a user's editor sees the package,
// and the lines marked @ts-expect-error must stay errors, so the
// declarations cannot decay into `any`.
import { loadQuorvex, MAGIC, type DecodedBlock, type Pointer, type SettingsOf } from 'quorvex';

async function smoothOnce(): Promise<DecodedBlock | null> {
  const q = await loadQuorvex({ print: (line: string) => console.log(line) });
  const image: Pointer = q.writeImage(new Float32Array(64), { dimensions: [4, 4, 4], spacing: [1, 1, 1] });
  const matrix = q.writeMatrix(new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]), 4, 4);
  const reslice: SettingsOf<'resliceImageWASM'> = { interpolation: 3, dimensions: [4, 4, 4], datatype: 'float' };
  const resliced: Pointer = q.call('resliceImageWASM', image, matrix, JSON.stringify(reslice), 0);
  const smoothed = q.call('gaussianSmoothImageWASM', resliced, null, 1);
  const magic: number = q.call('getImageMagicCode');
  q.call('print_memory');
  const block = q.readBlock(smoothed);
  if (block && block.magic === MAGIC.image && magic === MAGIC.image) console.log(block.dimensions);
  q.free(image, matrix, resliced, smoothed, null);

  // @ts-expect-error: no such export
  q.call('noSuchOperationWASM', image);
  // @ts-expect-error: the text comes before the debug flag
  q.call('gaussianSmoothImageWASM', image, 0, '{}');
  // @ts-expect-error: a missing argument
  q.call('resliceImageWASM', image, matrix, '{}');
  // @ts-expect-error: resampleImageWASM reads no "sigma"
  const unread: SettingsOf<'resampleImageWASM'> = { spacing: 2, sigma: 1 };
  // @ts-expect-error: "operation" knows three texts
  const unknown: SettingsOf<'morphologyOperationWASM'> = { operation: 'open' };
  console.log(unread, unknown);
  // @ts-expect-error: print_memory returns nothing
  const nothing: number = q.call('print_memory');
  return nothing ? block : null;
}

export default smoothOnce;
