// What every export takes, gives and reads: its arguments, its result, the
// cases that give NULL, and each JSON key with its type, default and clamp.
// This is the one place it is written. scripts/gen-declarations.mjs turns it
// into the comment above each declaration of interface/quorvex.h and into
// one typed settings interface per export in js/quorvex-exports.d.ts;
// tests/js/declarations.test.mjs fails when either is out of date, and
// kefSettingsReference_test fails when an export reads a key not listed
// here, or never reads one that is.
//
// A key is [type, default, what it does]. Types: 'int' (a JSON number, the
// integer part read; true/false read as 0), 'float', 'bool' (only the JSON
// true sets it; any other value is false), 'string', 'int[]'/'float[]' (a
// JSON array), 'float|float[]', or a list of the texts a string key knows.
// Clamps are stated in the text ("clamped to a..b"); a key without one
// passes as read.

// Shared texts.
const anyImage = 'an image block, any voxel type';
const nullBlock = 'a null block or one too short for its header';
const nullCommon = `a null or unparsable JSON text, ${nullBlock}`;
const voxelTypeNames = ['double', 'float', 'int32', 'int', 'uint32', 'uint', 'int16', 'short', 'uint16', 'ushort',
  'int8', 'char', 'uint8', 'uchar'];
const datatypeKey = (what) => ['datatype', [voxelTypeNames, "the input's type",
  `${what}; none (or any other text) keeps the input's own type`]];
const named = (what = 'the voxel type the input is read in (converted) and the result has') =>
  Object.fromEntries([datatypeKey(what)]);
const frameKeys = {
  frame: ['int', '0', 'the frame (4th dimension) read; clamped to 0..frames-1'],
  component: ['int', '0', 'the component (5th dimension) read; clamped to 0..components-1'],
};
const interpolationKey = {
  interpolation: ['int', '1', '0 nearest neighbour, 3 cubic, any other value linear'],
};
const registrationKeys = {
  metric: ['int', '3', '0 sum of squared differences, 1 correlation, 2 mutual information, 3 normalized MI; clamped to 0..3'],
  optimization: ['int', '2', '0 slow climb, 1 gradient descent, 2 conjugate gradient; clamped to 0..2'],
  levels: ['int', '3', 'resolution levels, the finest is level 1; clamped to 1..4'],
  steps: ['int', '1', 'optimizer calls per level, the step halving after each; clamped to 1..4'],
  stepsize: ['float', '1', 'base step in level voxels; clamped to 0.05..4'],
  iterations: ['int', '15', 'iterations of each optimizer call; clamped to 1..100'],
  numbins: ['int', '64', 'joint-histogram bins per axis; clamped to 4..1024'],
  intscale: ['int', '10', 'intensity sub-steps per bin; clamped to 1..10'],
  resolution: ['float', '1.5', 'finest voxel size in smallest input spacings; clamped to 0.5..10'],
  resolutionrate: ['float', '2', 'voxel-size ratio of successive levels; clamped to 1.5..3'],
  tolerance: ['float', '0.001', 'optimizer tolerance; clamped to 0..0.5'],
  smoothing: ['float', '1', 'Gaussian FWHM in level voxels; clamped to 0..20'],
  referenceFrame: ['int', '0', 'frame of the reference image used'],
  targetFrame: ['int', '0', 'frame of the target image used'],
  normalize: ['bool', 'true', 'intensities scaled over their 1 %..99 % range instead of the full range'],
  debug: ['bool', 'true', 'progress lines on standard output'],
};
const fittingKeys = {
  lambda: ['float', '0', 'weight of the bending energy; clamped to 0..1'],
  windowsize: ['float', '1', "half-width of a control point's region in grid spacings; clamped to 1..2"],
  resolution: ['float', '1.5', 'level-1 spacing in field spacings; clamped to 0.5..10'],
  resolutionrate: ['float', '2', 'spacing ratio of successive levels; clamped to 1.5..3'],
  tolerance: ['float', '0.001', 'optimizer tolerance; clamped to 0..0.5'],
  levels: ['int', '3', 'clamped to 1..4'],
  steps: ['int', '1', 'optimizer calls per level, the step halving after each; clamped to 1..4'],
  stepsize: ['float', '1', 'base step in level voxels; clamped to 0.05..4'],
  iterations: ['int', '15', 'iterations of each optimizer call; clamped to 1..100'],
  inverse: ['bool', 'false', 'fit the grid that undoes the field'],
};
const filterKeys = {
  type: ['string', '"low"', '"high" a high-pass filter, any other text low-pass'],
  cutoff: ['float', '0.15', 'cutoff frequency; a negative value means 0.1 (high) or 0.02 (low); NULL unless 0 < cutoff < sampleRate/2'],
  sampleRate: ['float', '1', 'sampling rate (1/TR); a negative value means 0.6452; NULL unless positive'],
};
// "i0", "i1", "j0", ... of a box over x, y, z (and frames), inclusive.
const boxKeys = (axes, clamp, frameClamps) => {
  const keys = {};
  ['x', 'y', 'z'].slice(0, axes).forEach((axis, a) => {
    const n = 'ijk'[a];
    keys[`${n}0`] = ['int', '0', `first ${axis} index; ${clamp}`];
    keys[`${n}1`] = ['int', '100', `last ${axis} index; ${clamp}`];
  });
  if (frameClamps) {
    keys.t0 = ['int', '0', `first frame; ${frameClamps[0]}`];
    keys.t1 = ['int', '100', `last frame; ${frameClamps[1]}`];
  }
  return keys;
};
const blockOnly = (about, args, returns, nulls) => ({ about, args, returns, nulls });

export const reference = {
  allocate_js_array: blockOnly('A registered buffer the host writes a block into.',
    { size: 'bytes to allocate' }, 'the buffer (free it with jsdel_array)', 'a negative size, or no memory for it'),
  jsdel_array: blockOnly('Frees a block from allocate_js_array or a result.', { block: 'the block' },
    '1', ''),
  delete_all_memory: blockOnly('Frees every registered block and the kept large blocks.', {}, 'nothing', ''),
  print_memory: blockOnly('Lists the registered blocks on standard output.', {}, 'nothing', ''),
  set_debug_memory_mode: blockOnly('Lines on standard output for every object made and deleted (mode above 0), or none.',
    { mode: 'above 0: on' }, 'nothing', ''),
  set_large_memory_mode: blockOnly('Result blocks state their data byte count as minus the element size (the count ' +
    'then follows from the header), as blocks of 2 GiB and more always do (mode above 0), or as the count.',
    { mode: 'above 0: on' }, 'nothing', ''),
  getVectorMagicCode: blockOnly('Magic code of vector blocks.', {}, '20001', ''),
  getMatrixMagicCode: blockOnly('Magic code of matrix blocks.', {}, '20002', ''),
  getImageMagicCode: blockOnly('Magic code of image blocks.', {}, '20003', ''),
  getGridTransformMagicCode: blockOnly('Magic code of grid-transformation blocks.', {}, '20004', ''),
  getComboTransformMagicCode: blockOnly('Magic code of combo-transformation blocks.', {}, '20005', ''),
  getCollectionMagicCode: blockOnly('Magic code of transformation-collection blocks.', {}, '20006', ''),

  resliceImageWASM: {
    about: 'Maps an image through a transformation onto an output grid.',
    args: { image: anyImage, transformation: 'any transformation block (matrix, grid, combo, collection); output mm to input mm' },
    returns: 'an image block of the "datatype" type on the output grid',
    nulls: `${nullCommon}, a transformation that cannot be read`,
    keys: {
      ...interpolationKey,
      dimensions: ['int[]', "the input's", 'output dimensions (up to 5); a negative entry keeps the input\'s'],
      spacing: ['float[]', "the input's", 'output spacing (up to 5); a negative entry keeps the input\'s'],
      bounds: ['int[]', 'the whole grid', 'i0, i1, j0, j1, k0, k1 of the output voxels computed; clamped to the grid'],
      backgroundValue: ['float', '0', 'value of voxels outside the input and outside the bounds'],
      ...named(),
    },
  },
  resampleImageWASM: {
    about: 'The same extent on a new voxel spacing.',
    args: { image: anyImage },
    returns: 'an image block of the "datatype" type',
    nulls: `${nullCommon}, a spacing that is not positive or gives more than 2^31 voxels per axis`,
    keys: {
      spacing: ['float|float[]', '1', 'new spacing in mm: one value for all axes, or three'],
      ...interpolationKey,
      backgroundValue: ['float', '0', 'value outside the input'],
      ...named(),
    },
  },
  gaussianSmoothImageWASM: {
    about: 'Gaussian smoothing of every frame, the kernel cut at int(radiusfactor * sigma) voxels (at least 1).',
    args: { image: `${anyImage} (read as float)` },
    returns: 'a float image block, dimensions and spacing of the input',
    nulls: `${nullCommon}, a sigma or radiusfactor that is not finite, "inmm" with a spacing that is not positive`,
    keys: {
      sigma: ['float', '1', 'one sigma for all axes (voxels, or mm with inmm); 0.01 voxels or less: no smoothing'],
      sigmas: ['float[]', '[1, 1, 1]', 'exactly three values: one sigma per axis (then "sigma" is not read)'],
      inmm: ['bool', 'false', 'sigmas in millimetres'],
      vtkboundary: ['bool', 'false', 'taps outside the image left out and the rest renormalized; false repeats the edge voxel'],
      radiusfactor: ['float', '1.5', 'kernel radius in sigmas'],
    },
  },
  gradientImageWASM: {
    about: 'The gradient of a Gaussian-smoothed image (the edge voxel repeated).',
    args: { image: `${anyImage} (read as float)` },
    returns: 'a float image block of 3 x the input\'s frames: the x derivatives of every frame, then the y, then the z ones (0 for a single slice)',
    nulls: `${nullCommon}, a sigma or radiusfactor that is not finite, "inmm" with a spacing that is not positive`,
    keys: {
      sigmas: ['float|float[]', '1', 'three values: one sigma per axis; otherwise its first value for all axes'],
      inmm: ['bool', 'false', 'sigmas in millimetres'],
      radiusfactor: ['float', '1.5', 'kernel radius in sigmas'],
    },
  },
  extractImageFrameWASM: {
    about: 'One frame of one component.',
    args: { image: anyImage },
    returns: 'a single-frame image block of the "datatype" type',
    nulls: nullCommon,
    keys: { ...frameKeys, ...named() },
  },
  extractImageSliceWASM: {
    about: 'One plane of one frame and component.',
    args: { image: anyImage },
    returns: 'a 2-D image block of the "datatype" type',
    nulls: nullCommon,
    keys: {
      plane: ['int', '2', '0 a y-z plane, 1 x-z, 2 x-y; clamped to 0..2'],
      slice: ['int', '0', 'index along the plane\'s normal; negative: the middle slice; clamped to the image'],
      ...frameKeys,
      ...named(),
    },
  },
  normalizeImageWASM: {
    about: 'Intensities mapped from a percentile range onto 0..outmaxvalue.',
    args: { image: anyImage },
    returns: 'a signed 16-bit image block of the input\'s dimensions',
    nulls: `${nullCommon}, an image without voxels`,
    keys: {
      outmaxvalue: ['int', '1024', 'largest output value: its low 16 bits as a signed number, at most 16384'],
      perlow: ['float', '0', 'lower percentile as a fraction; clamped to 0..0.999'],
      perhigh: ['float', '1', 'upper percentile as a fraction; clamped to perlow+0.001..1'],
    },
  },
  prepareImageForRegistrationWASM: {
    about: 'The registration\'s own preprocessing of one frame: smoothed, resampled to cubic voxels and its ' +
      'intensities mapped onto 0 .. numbins * intscale - 1. Lists its settings whatever the debug flag.',
    args: { image: anyImage },
    returns: 'a signed 16-bit image block on the cubic grid',
    nulls: `${nullCommon}, a resolution or spacing that gives no positive voxel size, a sigma that is not finite, an image without voxels`,
    keys: {
      numbins: ['int', '64', 'intensity bins'],
      normalize: ['bool', 'true', 'map the 1 %..99 % range instead of the full range'],
      resolution: ['float', '1.5', 'voxel size in smallest input spacings'],
      sigma: ['float', '-1', 'smoothing FWHM in output voxels; 0.02 or less: none'],
      intscale: ['int', '1', 'sub-steps per bin'],
      frame: ['int', '0', 'the frame used; clamped to 0..frames-1'],
    },
  },

  computeGLMWASM: {
    about: 'The voxel-wise general linear model of a time-series image.',
    args: { image: 'time-series image, any voxel type (read as float)',
      mask: 'unsigned 8-bit mask, or NULL (one that does not fit the image is ignored)',
      regressors: 'float matrix, one row per frame, one column per regressor' },
    returns: 'a float image block of the betas of the last numtasks regressor columns, one frame each',
    nulls: `${nullCommon}, a null regressor matrix, one whose rows are not the frames or with fewer columns ` +
      'than numtasks, dependent regressors, "usemask" with a null mask',
    keys: {
      usemask: ['bool', 'false', 'fit only the voxels of the mask'],
      numtasks: ['int', '-1', 'the task regressors, the last columns; negative or at least the frame count: ' +
        'the frame count'],
    },
  },
  butterworthFilterWASM: {
    about: 'A Butterworth filter of every column of a time-series matrix.',
    args: { matrix: 'float matrix (a vector reads as one column)' },
    returns: 'a float matrix block of the same size',
    nulls: 'an unreadable matrix, a null or unparsable text, bad filter settings',
    keys: { ...filterKeys },
  },
  butterworthFilterImageWASM: {
    about: 'A Butterworth filter of every voxel\'s time series.',
    args: { image: 'time-series image, any voxel type (read as float)' },
    returns: 'a float image block of the input\'s dimensions',
    nulls: `${nullCommon}, bad filter settings`,
    keys: { ...filterKeys },
  },
  computeCorrelationMatrixWASM: {
    about: 'Correlations between the columns of a time-series matrix, weighted by frame.',
    args: { matrix: 'float matrix, one row per time point', weights: 'float vector, one weight per time point, or NULL' },
    returns: 'a float matrix block, columns x columns (0 x 0 when the algorithm fails)',
    nulls: 'a null or unparsable text, an unreadable matrix or weight block',
    keys: { toz: ['bool', 'false', 'Fisher z-transform the correlations'] },
  },
  weightedRegressOutWASM: blockOnly('The regressors regressed out of every column, weighted by frame.',
    { matrix: 'float matrix, one row per time point', regressors: 'float matrix, one row per time point',
      weights: 'float vector, one per time point, or NULL' },
    'a float matrix block of the residuals (0 x 0 for dependent regressors)',
    'an unreadable matrix, a null regressor block, weights that do not match the time points'),
  weightedRegressGlobalSignalWASM: blockOnly('The global signal regressed out of every column, weighted by frame.',
    { matrix: 'float matrix, one row per time point', weights: 'float vector, one per time point, or NULL' },
    'a float matrix block of the residuals (0 x 0 when the algorithm fails)', 'an unreadable matrix or weight block'),
  weightedRegressOutImageWASM: blockOnly('The regressors regressed out of every voxel\'s series, weighted by frame.',
    { image: 'time-series image, any voxel type (read as float)', regressors: 'float matrix, one row per frame',
      weights: 'float vector, one per frame, or NULL' },
    'a float image block of the residuals', `${nullBlock}, a regressor matrix whose rows are not the frames, bad weights, dependent regressors`),
  computeSeedCorrelationImageWASM: {
    about: 'The correlation of every voxel\'s series with each seed series.',
    args: { image: 'time-series image, any voxel type (read as float)', seeds: 'float matrix, one row per frame, one column per seed',
      weights: 'float vector, one per frame, or NULL' },
    returns: 'a float image block, one frame per seed',
    nulls: `${nullCommon}, an unreadable seed matrix or weights, series that do not match`,
    keys: { toz: ['bool', 'false', 'Fisher z-transform the correlations'] },
  },

  cropImageWASM: {
    about: 'The voxels i0..i1, j0..j1, k0..k1 and frames t0..t1 (inclusive), every di-th along x (dj, dk, dt ' +
      'alike); the box may reach up to 100 voxels beyond the image along x, y, z, where the result is 0.',
    args: { image: anyImage },
    returns: 'an image block of the "datatype" type, (last - first) / step + 1 voxels per axis, the spacing times the step',
    nulls: `${nullCommon}, a box of more than 2^31 voxels along an axis`,
    keys: {
      ...boxKeys(3, 'clamped to -100 .. the dimension + 100', ['below 0: 0',
        'clamped to the frame count, not the last frame: the default gives one frame of zeros more']),
      di: ['int', '1', 'step along x; clamped to 1..the dimension'],
      dj: ['int', '1', 'step along y; clamped to 1..the dimension'],
      dk: ['int', '1', 'step along z; clamped to 1..the dimension'],
      dt: ['int', '1', 'step along frames; clamped to 1..the frame count'],
      ...named(),
    },
  },
  flipImageWASM: {
    about: 'The image mirrored along the chosen axes.',
    args: { image: anyImage },
    returns: 'an image block of the "datatype" type',
    nulls: nullCommon,
    keys: {
      flipi: ['bool', 'true', 'mirror along x'],
      flipj: ['bool', 'true', 'mirror along y'],
      flipk: ['bool', 'true', 'mirror along z'],
      ...named(),
    },
  },
  blankImageWASM: {
    about: 'The image with every voxel outside the box i0..i1, j0..j1, k0..k1 (inclusive, every frame) set to 0.',
    args: { image: anyImage },
    returns: 'an image block of the "datatype" type, the input\'s dimensions',
    nulls: nullCommon,
    keys: { ...boxKeys(3, 'clamped to the image'), ...named() },
  },
  shiftScaleImageWASM: {
    about: 'Every voxel as (value + shift) * scale.',
    args: { image: anyImage },
    returns: 'an image block of the "datatype" type',
    nulls: nullCommon,
    keys: {
      shift: ['float', '0', 'added first'],
      scale: ['float', '1', 'then multiplied'],
      ...named('the output voxel type'),
    },
  },
  medianNormalizeImageWASM: blockOnly('(v - median) / interquartile range, with the quartiles of the first volume.',
    { image: anyImage }, 'a float image block of the input\'s dimensions', nullBlock),

  thresholdImageWASM: {
    about: 'Voxels inside low..high (inclusive) and outside it replaced or kept.',
    args: { image: anyImage },
    returns: 'an image block of the "datatype" type',
    nulls: nullCommon,
    keys: {
      low: ['float', '0', 'lower threshold'],
      high: ['float', '1000', 'upper threshold'],
      replaceout: ['bool', 'true', 'replace voxels outside by outvalue'],
      replacein: ['bool', 'false', 'replace voxels inside by invalue'],
      outvalue: ['float', '0', 'value for voxels outside'],
      invalue: ['float', '1', 'value for voxels inside'],
      ...named('the output voxel type'),
    },
  },
  clusterThresholdImageWASM: {
    about: 'The clusters of one volume that are large enough (every frame of their voxels kept, the rest 0), or their numbers.',
    args: { image: anyImage },
    returns: 'an image block of the "datatype" type, or a signed 16-bit cluster-number image with "outputclusterno"',
    nulls: nullCommon,
    keys: {
      threshold: ['float', '100', 'voxels with |value| >= threshold form clusters, positive and negative apart'],
      clustersize: ['int', '100', 'smallest cluster kept, in voxels'],
      oneconnected: ['bool', 'true', 'face neighbours only (6); false adds edges and corners (26)'],
      outputclusterno: ['bool', 'false', 'return the cluster numbers, those of clusters smaller than clustersize 0'],
      ...frameKeys,
      ...named(),
    },
  },
  morphologyOperationWASM: {
    about: 'Binary erosion, dilation or median of the first volume of a mask, over a box of 2 radius + 1 voxels.',
    args: { image: `${anyImage} (a private unsigned 8-bit copy is used)` },
    returns: 'an unsigned 8-bit image block of one frame',
    nulls: `${nullCommon}, an image that holds no first volume`,
    keys: {
      operation: [['dilate', 'erode', 'median'], '"median"', 'whole text, case-sensitive; any other text is the median'],
      radius: ['int', '1', 'clamped to 1..5'],
      '3d': ['bool', 'true', 'a 3-D box; false a box one slice thick'],
    },
  },
  seedConnectivityWASM: {
    about: 'The connected part of a mask that holds the seed voxel.',
    args: { image: `${anyImage} (a private unsigned 8-bit copy is used)` },
    returns: 'an unsigned 8-bit image block (all 0, after a line on standard error, for a seed outside the image)',
    nulls: nullCommon,
    keys: {
      seedi: ['int', '50', 'seed x index'],
      seedj: ['int', '50', 'seed y index'],
      seedk: ['int', '50', 'seed z index'],
      oneconnected: ['bool', 'true', 'face neighbours only; false adds edges and corners'],
    },
  },

  sliceBiasFieldCorrectImageWASM: {
    about: 'Slice-by-slice intensity bias correction.',
    args: { image: anyImage },
    returns: 'a float image block: the corrected image, or the field with "returnbiasfield"',
    nulls: nullCommon,
    keys: {
      axis: ['int', '2', 'slice axis 0, 1, 2; any other value corrects along all three'],
      threshold: ['float', '0.05', 'voxels below minimum + threshold x (maximum - minimum) take no part in the fit'],
      returnbiasfield: ['bool', 'false', 'return the field instead of the corrected image'],
      ...named('the voxel type the input is read in (converted)'),
    },
  },
  computeROIWASM: {
    about: 'Mean time course of every region of a label image.',
    args: { image: 'time-series image, any voxel type', regions: 'label image (converted to 16-bit labels 1..N)' },
    returns: 'a float matrix block: one row per frame, one column per label (plus five rows with "storecentroids"); 0 x 0 for labels outside the 16-bit range',
    nulls: `${nullCommon}, a null or unreadable region block`,
    keys: { storecentroids: ['bool', 'false', 'add the rows -1, voxel count, mean x, y, z index'] },
  },

  parseMatlabV6WASM: {
    about: 'A matrix out of the bytes of a MATLAB v6 file.',
    args: { bytes: 'unsigned 8-bit vector block of the file\'s bytes' },
    returns: 'a float matrix block',
    nulls: 'a null or unparsable text, a null or unreadable block, no such matrix',
    keys: { name: ['string', '""', 'the variable to read'] },
  },
  parseMatrixTextFileWASM: blockOnly('A matrix out of the legacy matrix text.', { text: 'the file\'s text' },
    'a float matrix block (1 x 1 zero for a text the reader refuses)', 'a null text'),
  createMatrixTextFileWASM: blockOnly('The legacy matrix text of a matrix.',
    { matrix: 'matrix block', name: 'the name written (line breaks become blanks)', legacy: 'non-zero for the legacy form' },
    'a text vector block (type code 256, NUL-terminated)', 'a null name, an unreadable matrix'),
  niftiMat44ToQuaternionWASM: blockOnly('The NIfTI-1 quaternion form of a 4x4 matrix.', { matrix: 'matrix block of at least 4 x 4' },
    'a float matrix block of the quaternion parameters', 'an unreadable matrix, one smaller than 4 x 4'),
  computeDisplacementFieldWASM: {
    about: 'A transformation sampled as a displacement field.',
    args: { transformation: 'any transformation block' },
    returns: 'a float image block of three frames (x, y, z displacement in mm)',
    nulls: 'a null or unparsable text, an unreadable transformation, a dimension below 1',
    keys: {
      dimensions: ['int[]', '[64, 64, 64]', 'grid dimensions, three values (a missing one 64)'],
      spacing: ['float[]', '[1, 1, 1]', 'grid spacing in mm, three values (a missing one 1)'],
    },
  },
  parseComboTransformTextFileWASM: blockOnly('A combo transformation out of its text.', { text: 'the file\'s text' },
    'a combo block (the identity without grids after a text the reader refuses)', 'a null text'),
  createComboTransformationTextFileWASM: blockOnly('The text of a combo transformation.', { combo: 'combo block' },
    'a text vector block (type code 256, NUL-terminated)', 'a null or unreadable block'),

  approximateDisplacementFieldWASM: {
    about: 'The host\'s grid refined to fit a displacement field.',
    args: { field: 'image of three frames (x, y, z displacement in mm), any voxel type', grid: 'grid block, the start' },
    returns: 'a grid block',
    nulls: `${nullCommon}, a field the fitter cannot use, an unreadable grid`,
    keys: { ...fittingKeys },
  },
  approximateDisplacementFieldWASM2: {
    about: 'A new cubic B-spline grid, centred on the field, fitted to it.',
    args: { field: 'image of three frames (x, y, z displacement in mm), any voxel type' },
    returns: 'a grid block',
    nulls: `${nullCommon}, a field the fitter cannot use, a spacing that is not positive or asks for too many control points`,
    keys: { spacing: ['float', '10', 'control-point spacing in mm'], ...fittingKeys },
  },

  test_compute_histo_metric: {
    about: 'Self-check of the joint histogram on two 16-bit images.',
    args: { image1: 'image block (converted to 16-bit)', image2: 'image block, at least as many voxels',
      weight1: 'weight image or NULL', weight2: 'weight image or NULL', num_weights: '0, 1 or 2 weight images used',
      return_histogram: 'non-zero: the histogram instead of the measures' },
    returns: 'a float matrix block: numbinsy x numbinsx histogram, or 1 x 8 measures (SSD, squared correlation, NMI, MI, x, y and joint entropy, total weight)',
    nulls: `${nullCommon}, images or weights with fewer voxels than the first image`,
    keys: {
      numbinsx: ['int', '64', 'bins of the first image; clamped to 2..1024'],
      numbinsy: ['int', '64', 'bins of the second image; clamped to 2..1024'],
      intscale: ['int', '1', 'sub-steps per bin; clamped to 1..10'],
    },
  },
  test_optimizer: blockOnly('Self-check of the optimizer on a paraboloid.', { numparams: 'number of parameters' },
    'the number of methods that missed the minimum', ''),

  computeDTITensorFitWASM: {
    about: 'The diffusion-tensor fit of a diffusion-weighted series.',
    args: { input: 'diffusion-weighted image, one frame per direction (16-bit)', baseline: 'b=0 image (16-bit)',
      mask: 'unsigned 8-bit mask, or NULL', directions: 'float matrix, n x 3' },
    returns: 'a float image block of six frames xx, xy, xz, yy, yz, zz',
    nulls: `${nullCommon}, an unreadable baseline, mask or direction matrix, too few direction columns, a b-value that is not positive and finite, or too small for finite tensors`,
    keys: { bvalue: ['float', '1000', 'the b-value in s/mm^2'] },
  },
  computeTensorEigenSystemWASM: blockOnly('The eigen system of tensors (not in the Windows DLL).',
    { input: 'tensor image of six frames', mask: 'unsigned 8-bit mask, or NULL' },
    'a float image block of 3 frames, 4 components: eigenvalue, then the unit eigenvector, ascending',
    'a null or unreadable block, a refused input'),
  computeDTITensorInvariantsWASM: {
    about: 'One scalar invariant map of an eigen system.',
    args: { input: 'eigen-system image', mask: 'unsigned 8-bit mask, or NULL: voxels above 5 % of the range' },
    returns: 'a float image block of the eigen system\'s shape (3 frames, 4 components), the map in its first volume and 0 elsewhere',
    nulls: `${nullCommon}, an unreadable mask, a refused input`,
    keys: { mode: ['int', '0', '0 FA, 1 RA, 2 one minus the volume ratio, 3 MD, 4 third moment; any other value FA'] },
  },
  computeDTIColorMapImageWASM: {
    about: 'The direction colour map of an eigen system.',
    args: { input: 'eigen-system image', mask: 'unsigned 8-bit mask, or NULL: voxels above 5 % of the range',
      magnitude: 'float weight image, or NULL' },
    returns: 'an unsigned 8-bit image block of three frames red, green, blue',
    nulls: `${nullCommon}, an unreadable mask or magnitude, a refused input`,
    keys: { scaling: ['float', '1', 'factor on |eigenvector component| x weight x 255, saturated to 0..255; the weight is 1, or (magnitude - its minimum) / its maximum'] },
  },

  test_wasm: blockOnly('Says that the library is loaded.', {}, '1700 (the loaded value)', ''),
  redirect_stdout: blockOnly('Moves the standard output of the whole process (the host\'s own printing too) into ' +
    'the named file until the next redirection, and writes a greeting there. Standard error is never moved. In the ' +
    'WebAssembly module the file is in the module\'s own file system (see readFile in quorvex.mjs).',
    { name: 'the file ("keflog.txt" for "" or NULL)' },
    '1 done, 0 when the file cannot be opened safely (a missing folder, a folder, a pipe); symbolic links are ' +
    'followed and character devices (/dev/null, NUL) accepted; on 0 standard output stays as it was', ''),
  test_matrix4x4: blockOnly('Self-check of the 4x4 matrix arithmetic.', { matrix: '4x4 matrix block' },
    'the error (0 agrees), 10000 for an unreadable block', ''),
  test_create_4x4matrix: {
    about: 'Self-check: the matrix of a linear transformation from 12 parameters.',
    args: { image1: 'reference image (16-bit)', image2: 'target image (16-bit)', parameters: 'float vector of at least 12 values' },
    returns: 'a float 4x4 matrix block',
    nulls: 'a null or unparsable text, an unreadable block, fewer than 12 parameters',
    keys: { mode: ['int', '2', 'transformation mode; clamped to 0..6'] },
  },
  test_eigenUtils: blockOnly('Self-check of the matrix and vector readers.', { matrix: 'matrix block', vector: 'vector block' },
    '0 agrees, -1 for an unreadable block', ''),
  test_eigenUtilOperations: blockOnly('Self-check of the matrix operations.', {}, '0 agrees', ''),
  test_PTZConversions: blockOnly('Self-check of the p-, t- and z-value conversions.', {}, '0 agrees', ''),
  test_matlabParse: blockOnly('Self-check of the MATLAB v6 reader.',
    { matfile: 'vector block of the file\'s bytes', matrix: 'the expected matrix', name: 'the variable' },
    'the error (0 agrees), 1000 for an unreadable block', ''),
  test_bendingEnergy: blockOnly('Self-check of the bending energy of a combo.', { combo: 'combo block' },
    '0 agrees, -1 for an unreadable block', ''),
  test_mirrorComboTransformTextFileWASM: blockOnly('Self-check: a combo text read and written back.',
    { text: 'combo text' }, 'a text vector block', 'a null text'),

  projectImageWASM: {
    about: 'A view of a volume along one axis: the maximum intensity projection of the smoothed image, or the ' +
      'shaded surface projection (the mean of the frames and components searched for the first voxel above ' +
      'the threshold along each ray, or for the mask\'s surface when a mask is given, and the window below it ' +
      'averaged in every frame).',
    args: { image: anyImage, mask: 'image of the input\'s grid whose first volume marks the surface, or NULL' },
    returns: 'an image block of the view (rays across x and y, 1 slice, the input\'s frames and components): ' +
      'the "datatype" type for a maximum intensity projection, float otherwise',
    nulls: `${nullCommon}, an unreadable mask or one that does not fit, a sigma or gradsigma that gives no finite sigma on the spacing`,
    keys: {
      domip: ['bool', 'false', 'a maximum intensity projection (no mask)'],
      flip: ['bool', 'false', 'rays searched from index 0 up instead of from their far end'],
      lps: ['bool', 'false', 'the highest z on the view\'s first row, when the view\'s y is the image\'s z'],
      axis: ['int', '1', 'projection axis 0, 1, 2; any other value the shortest axis'],
      sigma: ['float', '1', 'smoothing before the search, in x voxels; below 0.01: 0.01, above 5: none'],
      threshold: ['float', '0.05', 'surface intensity, absolute; kept within the image\'s minimum .. 0.9 x maximum'],
      gradsigma: ['float', '1', 'smoothing of the shading gradient, in x voxels; 0.1 or less: no shading'],
      window: ['int', '5', 'voxels from the surface into the object averaged; 1 or less takes 2'],
      ...named('with "domip": the voxel type the input is read in and the result has'),
    },
  },
  backProjectImageWASM: {
    about: 'A 2-D picture laid out like a view of the volume painted back onto the volume\'s surface, ray by ' +
      'ray. Its failure lines go to standard output.',
    args: { volume: 'image block (read as float)', image2d: 'the picture: the view\'s columns and rows and ' +
      'in-plane spacing, any frames (read as float)' },
    returns: 'a float image block on the volume\'s grid with the picture\'s frames and components (empty when ' +
      'the picture does not fit the view)',
    nulls: 'a null or unparsable text, an unreadable volume or picture',
    keys: {
      flip: ['bool', 'false', 'rays searched from index 0 up instead of from their far end'],
      flipy: ['bool', 'false', 'picture rows in the other order'],
      axis: ['int', '1', 'projection axis 0, 1, 2; any other value the shortest axis'],
      threshold: ['float', '0.05', 'surface: the first voxel above this intensity'],
      window: ['int', '5', 'voxels from the surface into the object painted; 1 or less takes 2'],
    },
  },
  addGridToImageWASM: {
    about: 'A display volume of the first frame crossed by grid planes: 255 on every gap-th plane along x, y ' +
      'and z, elsewhere the finite range mapped onto 0 .. 255 / (value + 1).',
    args: { image: anyImage },
    returns: 'an unsigned 8-bit image block of one frame',
    nulls: nullCommon,
    keys: {
      gap: ['int', '8', 'voxels between grid planes; clamped to 4..16'],
      value: ['float', '2', 'how much brighter the grid is than the image\'s maximum; clamped to 0.25..4'],
      ...named('the voxel type the input is read in (converted)'),
    },
  },

  segmentImageWASM: {
    about: 'Tissue classes from the histogram, optionally regularized by a Markov random field.',
    args: { input: anyImage },
    returns: 'a signed 16-bit label image block',
    nulls: nullCommon,
    keys: {
      ...frameKeys,
      numclasses: ['int', '3', 'clamped to 2..20'],
      maxsigmaratio: ['float', '0.2', 'largest ratio of class sigmas; clamped to 0.01..1'],
      robust: ['bool', 'true', 'histogram over the 0.2 %..99.8 % range instead of the full range'],
      smoothhisto: ['bool', 'true', 'smooth the histogram'],
      numbins: ['int', '256', 'histogram bins; below 1: 1'],
      maxiterations: ['int', '30', 'iterations of the class fit'],
      convergence: ['float', '0.05', 'convergence of the class fit'],
      usevariance: ['bool', 'true', 'classes with their own variance'],
      smoothness: ['float', '0', 'Markov random field weight; 0 or less (or not a number): no field'],
      mrfiterations: ['int', '8', 'iterations of the field'],
      internaliterations: ['int', '4', 'sweeps of each iteration of the field'],
      noisesigma2: ['float', '25', 'noise variance of the field'],
      mrfconvergence: ['float', '0.2', 'the field stops once a sweep changes fewer than this percentage of the voxels'],
    },
  },
  regularizeObjectmapWASM: {
    about: 'The regularization of a label map\'s first volume.',
    args: { image: `${anyImage} (a private 16-bit copy is used)` },
    returns: 'a signed 16-bit label image block',
    nulls: nullCommon,
    keys: {
      smoothness: ['float', '2', 'neighbourhood weight'],
      iterations: ['int', '8', 'outer iterations'],
      internaliterations: ['int', '4', 'sweeps of each iteration'],
      convergence: ['float', '0.2', 'stops once a sweep changes fewer than this percentage of the voxels'],
    },
  },
  individualizedParcellationWASM: {
    about: 'A group parcellation adapted to one subject\'s fMRI series on the same grid.',
    args: { image: 'time-series image (read as float)', parcellation: 'group label image (16-bit)' },
    returns: 'a signed 16-bit label image block (5 frames with "saveexemplars")',
    nulls: `${nullCommon}, an unreadable parcellation, one without a volume of labels, another x, y or z than the series, a largest label other than numberofexemplars, no frames, a series value that is not finite`,
    keys: {
      numberofexemplars: ['int', '268', 'the regions 1..K: the group parcellation\'s largest label must be K, else NULL'],
      usefloat: ['bool', 'false', 'the growth in single precision'],
      saveexemplars: ['bool', 'false', 'add the exemplar frames'],
    },
  },

  uses_gpl: blockOnly('Says that the registration, field-fitting, segmentation, objectmap and tensor algorithms are built in.',
    {}, '1', ''),
  runLinearRegistrationWASM: {
    about: 'Linear registration, reference millimetres to target millimetres.',
    args: { debug: 'non-zero prints the opening line; the "debug" key governs the progress lines', reference: 'image block (read as float)', target: 'image block (read as float)', initial: '4x4 matrix block, or NULL (identity)' },
    returns: 'a float 4x4 matrix block, or with "return_vector" the 29 values as a 29 x 1 float matrix',
    nulls: 'a null or unparsable text, an unreadable image, an initial block that is no 4x4 matrix, a failed registration',
    keys: {
      ...registrationKeys,
      mode: ['int', '0', '0 rigid, 1 one scale, 2 three scales, 3 affine; 4, 5, 6 the same in the plane; clamped to 0..6'],
      centeronrefonly: ['bool', 'false', 'both centring shifts from the reference'],
      return_vector: ['bool', 'false', 'return the parameter vector'],
    },
  },
  runNonLinearRegistrationWASM: {
    about: 'Grid registration: the linear part, then one B-spline grid per level, coarsest first. Some lines are printed whatever "debug" says.',
    args: { debug: 'non-zero prints the opening line; the "debug" key governs the progress lines', reference: 'image block (read as float)', target: 'image block (read as float)',
      initial: 'NULL, a 4x4 matrix, a combo (its grids fitted by the first grid), or a grid or collection (reported, not used)' },
    returns: 'a combo block (magic 20005) from reference millimetres to target millimetres: the linear part (identity, an initial 4x4 matrix\'s, or an initial combo\'s), then one grid per level coarsest first ("appendmode" false: one grid)',
    nulls: 'a null or unparsable text, an unreadable image or initial block, a failed registration',
    keys: {
      ...registrationKeys,
      cps: ['float', '20', 'control-point spacing at level 1 in mm; clamped to 0.1..50'],
      cpsrate: ['float', '2', 'spacing ratio of successive levels; clamped to 1..2'],
      lambda: ['float', '0', 'bending-energy weight; clamped to 0..1'],
      windowsize: ['float', '1', "half-width of a control point's region in grid spacings; clamped to 1..2"],
      appendmode: ['bool', 'true', 'a new grid per level; false: one grid refitted'],
    },
  },
};
