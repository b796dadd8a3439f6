/* The C interface of the quorvex library, for native hosts.
   Every data operation takes serialized blocks (written into buffers from
   allocate_js_array), a JSON text of settings and a debug flag, and returns
   a new block that the host owns and frees with jsdel_array, or NULL.

   The host contract:
   - One call at a time. The memory registry, the list of live objects and
     the two memory modes are process-wide and unguarded: never call the
     library from two threads at once. In JavaScript, use one module
     instance per worker.
   - A failure gives NULL and one line on standard error. A data-type code
     that is none of the eight voxel types gives NULL without a message.
   - Blocks are checked against their real size only when they come from
     allocate_js_array, whose sizes the registry knows. A block in memory
     the host allocated itself is trusted to hold the bytes its header
     claims.
   - Four exports leave standard output in fixed notation with three
     decimals, as their lines require: prepareImageForRegistrationWASM
     with a non-zero debug flag, runLinearRegistrationWASM unless its
     "debug" key is false, runNonLinearRegistrationWASM (also with "debug"
     false) and segmentImageWASM (also with "{}"). Every floating-point
     number written to it later, by the library or by a host sharing its
     C++ standard output, appears so.
   - Numbers in JSON texts and in the library's text formats are read and
     written with a decimal point, whatever locale the host has set.
   - A block may start anywhere inside a buffer of the host's, but an image,
     matrix or vector that an operation reads in place must have its
     elements at a multiple of the element size (blocks from
     allocate_js_array always do; otherwise NULL and one line).
     Transformations, and blocks the operation converts to another voxel
     type, are read at any address.
   - In the native builds the library keeps up to two released blocks of
     8 MiB and more (512 MiB in all) for its next large results, which
     then skip the first-touch cost of fresh memory; delete_all_memory
     returns them too. */
#ifndef QUORVEX_H
#define QUORVEX_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(QUORVEX_BUILDING)
#define QUORVEX_API __declspec(dllimport)
#else
#define QUORVEX_API
#endif

/* Blocks and the memory registry */
/** allocate_js_array: A registered buffer the host writes a block into.
    size: bytes to allocate
    Returns the buffer (free it with jsdel_array).
    NULL for a negative size, or no memory for it. */
QUORVEX_API unsigned char* allocate_js_array(int size);
/** jsdel_array: Frees a block from allocate_js_array or a result.
    block: the block
    Returns 1. */
QUORVEX_API int jsdel_array(unsigned char* block);
/** delete_all_memory: Frees every registered block and the kept large blocks.
    Returns nothing. */
QUORVEX_API void delete_all_memory(void);
/** print_memory: Lists the registered blocks on standard output.
    Returns nothing. */
QUORVEX_API void print_memory(void);
/** set_debug_memory_mode: Lines on standard output for every object made and deleted (mode
    above 0), or none.
    mode: above 0: on
    Returns nothing. */
QUORVEX_API void set_debug_memory_mode(int mode);
/** set_large_memory_mode: Result blocks state their data byte count as minus the element size
    (the count then follows from the header), as blocks of 2 GiB and more always do (mode above
    0), or as the count.
    mode: above 0: on
    Returns nothing. */
QUORVEX_API void set_large_memory_mode(int mode);

/* Magic codes of the block formats */
/** getVectorMagicCode: Magic code of vector blocks.
    Returns 20001. */
QUORVEX_API int getVectorMagicCode(void);
/** getMatrixMagicCode: Magic code of matrix blocks.
    Returns 20002. */
QUORVEX_API int getMatrixMagicCode(void);
/** getImageMagicCode: Magic code of image blocks.
    Returns 20003. */
QUORVEX_API int getImageMagicCode(void);
/** getGridTransformMagicCode: Magic code of grid-transformation blocks.
    Returns 20004. */
QUORVEX_API int getGridTransformMagicCode(void);
/** getComboTransformMagicCode: Magic code of combo-transformation blocks.
    Returns 20005. */
QUORVEX_API int getComboTransformMagicCode(void);
/** getCollectionMagicCode: Magic code of transformation-collection blocks.
    Returns 20006. */
QUORVEX_API int getCollectionMagicCode(void);

/* Resampling family */
/** resliceImageWASM: Maps an image through a transformation onto an output grid.
    image: an image block, any voxel type
    transformation: any transformation block (matrix, grid, combo, collection); output mm to
      input mm
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the "datatype" type on the output grid.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      transformation that cannot be read.
    Keys:
      "interpolation" (integer, default 1): 0 nearest neighbour, 3 cubic, any other value linear
      "dimensions" (integers, default the input's): output dimensions (up to 5); a negative
        entry keeps the input's
      "spacing" (numbers, default the input's): output spacing (up to 5); a negative entry keeps
        the input's
      "bounds" (integers, default the whole grid): i0, i1, j0, j1, k0, k1 of the output voxels
        computed; clamped to the grid
      "backgroundValue" (number, default 0): value of voxels outside the input and outside the
        bounds
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted) and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* resliceImageWASM(unsigned char* image, unsigned char* transformation,
                                            const char* json, int debug);
/** resampleImageWASM: The same extent on a new voxel spacing.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the "datatype" type.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      spacing that is not positive or gives more than 2^31 voxels per axis.
    Keys:
      "spacing" (number or numbers, default 1): new spacing in mm: one value for all axes, or
        three
      "interpolation" (integer, default 1): 0 nearest neighbour, 3 cubic, any other value linear
      "backgroundValue" (number, default 0): value outside the input
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted) and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* resampleImageWASM(unsigned char* image, const char* json, int debug);
/** gaussianSmoothImageWASM: Gaussian smoothing of every frame, the kernel cut at
    int(radiusfactor * sigma) voxels (at least 1).
    image: an image block, any voxel type (read as float)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block, dimensions and spacing of the input.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      sigma or radiusfactor that is not finite, "inmm" with a spacing that is not positive.
    Keys:
      "sigma" (number, default 1): one sigma for all axes (voxels, or mm with inmm); 0.01 voxels
        or less: no smoothing
      "sigmas" (numbers, default [1, 1, 1]): exactly three values: one sigma per axis (then
        "sigma" is not read)
      "inmm" (boolean, default false): sigmas in millimetres
      "vtkboundary" (boolean, default false): taps outside the image left out and the rest
        renormalized; false repeats the edge voxel
      "radiusfactor" (number, default 1.5): kernel radius in sigmas */
QUORVEX_API unsigned char* gaussianSmoothImageWASM(unsigned char* image, const char* json, int debug);
/** gradientImageWASM: The gradient of a Gaussian-smoothed image (the edge voxel repeated).
    image: an image block, any voxel type (read as float)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block of 3 x the input's frames: the x derivatives of every frame,
      then the y, then the z ones (0 for a single slice).
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      sigma or radiusfactor that is not finite, "inmm" with a spacing that is not positive.
    Keys:
      "sigmas" (number or numbers, default 1): three values: one sigma per axis; otherwise its
        first value for all axes
      "inmm" (boolean, default false): sigmas in millimetres
      "radiusfactor" (number, default 1.5): kernel radius in sigmas */
QUORVEX_API unsigned char* gradientImageWASM(unsigned char* image, const char* json, int debug);
/** extractImageFrameWASM: One frame of one component.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a single-frame image block of the "datatype" type.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "frame" (integer, default 0): the frame (4th dimension) read; clamped to 0..frames-1
      "component" (integer, default 0): the component (5th dimension) read; clamped to
        0..components-1
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted) and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* extractImageFrameWASM(unsigned char* image, const char* json, int debug);
/** extractImageSliceWASM: One plane of one frame and component.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a 2-D image block of the "datatype" type.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "plane" (integer, default 2): 0 a y-z plane, 1 x-z, 2 x-y; clamped to 0..2
      "slice" (integer, default 0): index along the plane's normal; negative: the middle slice;
        clamped to the image
      "frame" (integer, default 0): the frame (4th dimension) read; clamped to 0..frames-1
      "component" (integer, default 0): the component (5th dimension) read; clamped to
        0..components-1
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted) and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* extractImageSliceWASM(unsigned char* image, const char* json, int debug);
/** normalizeImageWASM: Intensities mapped from a percentile range onto 0..outmaxvalue.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a signed 16-bit image block of the input's dimensions.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, an
      image without voxels.
    Keys:
      "outmaxvalue" (integer, default 1024): largest output value: its low 16 bits as a signed
        number, at most 16384
      "perlow" (number, default 0): lower percentile as a fraction; clamped to 0..0.999
      "perhigh" (number, default 1): upper percentile as a fraction; clamped to perlow+0.001..1 */
QUORVEX_API unsigned char* normalizeImageWASM(unsigned char* image, const char* json, int debug);
/** prepareImageForRegistrationWASM: The registration's own preprocessing of one frame:
    smoothed, resampled to cubic voxels and its intensities mapped onto 0 .. numbins * intscale
    - 1. Lists its settings whatever the debug flag.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a signed 16-bit image block on the cubic grid.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      resolution or spacing that gives no positive voxel size, a sigma that is not finite, an
      image without voxels.
    Keys:
      "numbins" (integer, default 64): intensity bins
      "normalize" (boolean, default true): map the 1 %..99 % range instead of the full range
      "resolution" (number, default 1.5): voxel size in smallest input spacings
      "sigma" (number, default -1): smoothing FWHM in output voxels; 0.02 or less: none
      "intscale" (integer, default 1): sub-steps per bin
      "frame" (integer, default 0): the frame used; clamped to 0..frames-1 */
QUORVEX_API unsigned char* prepareImageForRegistrationWASM(unsigned char* image, const char* json, int debug);

/* Functional MRI time series. Matrices hold one row per time point and one
   column per signal (voxel, region, regressor, seed); weights are float
   vectors with one entry per time point, or NULL. */
/** computeGLMWASM: The voxel-wise general linear model of a time-series image.
    image: time-series image, any voxel type (read as float)
    mask: unsigned 8-bit mask, or NULL (one that does not fit the image is ignored)
    regressors: float matrix, one row per frame, one column per regressor
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block of the betas of the last numtasks regressor columns, one frame
      each.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      null regressor matrix, one whose rows are not the frames or with fewer columns than
      numtasks, dependent regressors, "usemask" with a null mask.
    Keys:
      "usemask" (boolean, default false): fit only the voxels of the mask
      "numtasks" (integer, default -1): the task regressors, the last columns; negative or at
        least the frame count: the frame count */
QUORVEX_API unsigned char* computeGLMWASM(unsigned char* image, unsigned char* mask, unsigned char* regressors,
                                          const char* json, int debug);
/** butterworthFilterWASM: A Butterworth filter of every column of a time-series matrix.
    matrix: float matrix (a vector reads as one column)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block of the same size.
    NULL for an unreadable matrix, a null or unparsable text, bad filter settings.
    Keys:
      "type" (text, default "low"): "high" a high-pass filter, any other text low-pass
      "cutoff" (number, default 0.15): cutoff frequency; a negative value means 0.1 (high) or
        0.02 (low); NULL unless 0 < cutoff < sampleRate/2
      "sampleRate" (number, default 1): sampling rate (1/TR); a negative value means 0.6452;
        NULL unless positive */
QUORVEX_API unsigned char* butterworthFilterWASM(unsigned char* matrix, const char* json, int debug);
/** butterworthFilterImageWASM: A Butterworth filter of every voxel's time series.
    image: time-series image, any voxel type (read as float)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block of the input's dimensions.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, bad
      filter settings.
    Keys:
      "type" (text, default "low"): "high" a high-pass filter, any other text low-pass
      "cutoff" (number, default 0.15): cutoff frequency; a negative value means 0.1 (high) or
        0.02 (low); NULL unless 0 < cutoff < sampleRate/2
      "sampleRate" (number, default 1): sampling rate (1/TR); a negative value means 0.6452;
        NULL unless positive */
QUORVEX_API unsigned char* butterworthFilterImageWASM(unsigned char* image, const char* json, int debug);
/** computeCorrelationMatrixWASM: Correlations between the columns of a time-series matrix,
    weighted by frame.
    matrix: float matrix, one row per time point
    weights: float vector, one weight per time point, or NULL
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block, columns x columns (0 x 0 when the algorithm fails).
    NULL for a null or unparsable text, an unreadable matrix or weight block.
    Keys:
      "toz" (boolean, default false): Fisher z-transform the correlations */
QUORVEX_API unsigned char* computeCorrelationMatrixWASM(unsigned char* matrix, unsigned char* weights,
                                                        const char* json, int debug);
/** weightedRegressOutWASM: The regressors regressed out of every column, weighted by frame.
    matrix: float matrix, one row per time point
    regressors: float matrix, one row per time point
    weights: float vector, one per time point, or NULL
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block of the residuals (0 x 0 for dependent regressors).
    NULL for an unreadable matrix, a null regressor block, weights that do not match the time
      points. */
QUORVEX_API unsigned char* weightedRegressOutWASM(unsigned char* matrix, unsigned char* regressors,
                                                  unsigned char* weights, int debug);
/** weightedRegressGlobalSignalWASM: The global signal regressed out of every column, weighted
    by frame.
    matrix: float matrix, one row per time point
    weights: float vector, one per time point, or NULL
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block of the residuals (0 x 0 when the algorithm fails).
    NULL for an unreadable matrix or weight block. */
QUORVEX_API unsigned char* weightedRegressGlobalSignalWASM(unsigned char* matrix, unsigned char* weights, int debug);
/** weightedRegressOutImageWASM: The regressors regressed out of every voxel's series, weighted
    by frame.
    image: time-series image, any voxel type (read as float)
    regressors: float matrix, one row per frame
    weights: float vector, one per frame, or NULL
    debug: non-zero prints progress lines on standard output
    Returns a float image block of the residuals.
    NULL for a null block or one too short for its header, a regressor matrix whose rows are not
      the frames, bad weights, dependent regressors. */
QUORVEX_API unsigned char* weightedRegressOutImageWASM(unsigned char* image, unsigned char* regressors,
                                                       unsigned char* weights, int debug);
/** computeSeedCorrelationImageWASM: The correlation of every voxel's series with each seed
    series.
    image: time-series image, any voxel type (read as float)
    seeds: float matrix, one row per frame, one column per seed
    weights: float vector, one per frame, or NULL
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block, one frame per seed.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, an
      unreadable seed matrix or weights, series that do not match.
    Keys:
      "toz" (boolean, default false): Fisher z-transform the correlations */
QUORVEX_API unsigned char* computeSeedCorrelationImageWASM(unsigned char* image, unsigned char* seeds,
                                                           unsigned char* weights, const char* json, int debug);

/* Voxel edits and intensity scaling */
/** cropImageWASM: The voxels i0..i1, j0..j1, k0..k1 and frames t0..t1 (inclusive), every di-th
    along x (dj, dk, dt alike); the box may reach up to 100 voxels beyond the image along x, y,
    z, where the result is 0.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the "datatype" type, (last - first) / step + 1 voxels per axis,
      the spacing times the step.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a box
      of more than 2^31 voxels along an axis.
    Keys:
      "i0" (integer, default 0): first x index; clamped to -100 .. the dimension + 100
      "i1" (integer, default 100): last x index; clamped to -100 .. the dimension + 100
      "j0" (integer, default 0): first y index; clamped to -100 .. the dimension + 100
      "j1" (integer, default 100): last y index; clamped to -100 .. the dimension + 100
      "k0" (integer, default 0): first z index; clamped to -100 .. the dimension + 100
      "k1" (integer, default 100): last z index; clamped to -100 .. the dimension + 100
      "t0" (integer, default 0): first frame; below 0: 0
      "t1" (integer, default 100): last frame; clamped to the frame count, not the last frame:
        the default gives one frame of zeros more
      "di" (integer, default 1): step along x; clamped to 1..the dimension
      "dj" (integer, default 1): step along y; clamped to 1..the dimension
      "dk" (integer, default 1): step along z; clamped to 1..the dimension
      "dt" (integer, default 1): step along frames; clamped to 1..the frame count
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted) and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* cropImageWASM(unsigned char* image, const char* json, int debug);
/** flipImageWASM: The image mirrored along the chosen axes.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the "datatype" type.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "flipi" (boolean, default true): mirror along x
      "flipj" (boolean, default true): mirror along y
      "flipk" (boolean, default true): mirror along z
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted) and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* flipImageWASM(unsigned char* image, const char* json, int debug);
/** blankImageWASM: The image with every voxel outside the box i0..i1, j0..j1, k0..k1
    (inclusive, every frame) set to 0.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the "datatype" type, the input's dimensions.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "i0" (integer, default 0): first x index; clamped to the image
      "i1" (integer, default 100): last x index; clamped to the image
      "j0" (integer, default 0): first y index; clamped to the image
      "j1" (integer, default 100): last y index; clamped to the image
      "k0" (integer, default 0): first z index; clamped to the image
      "k1" (integer, default 100): last z index; clamped to the image
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted) and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* blankImageWASM(unsigned char* image, const char* json, int debug);
/** shiftScaleImageWASM: Every voxel as (value + shift) * scale.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the "datatype" type.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "shift" (number, default 0): added first
      "scale" (number, default 1): then multiplied
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        output voxel type; none (or any other text) keeps the input's own type */
QUORVEX_API unsigned char* shiftScaleImageWASM(unsigned char* image, const char* json, int debug);
/** medianNormalizeImageWASM: (v - median) / interquartile range, with the quartiles of the
    first volume.
    image: an image block, any voxel type
    debug: non-zero prints progress lines on standard output
    Returns a float image block of the input's dimensions.
    NULL for a null block or one too short for its header. */
QUORVEX_API unsigned char* medianNormalizeImageWASM(unsigned char* image, int debug);

/* Masks and clusters */
/** thresholdImageWASM: Voxels inside low..high (inclusive) and outside it replaced or kept.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the "datatype" type.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "low" (number, default 0): lower threshold
      "high" (number, default 1000): upper threshold
      "replaceout" (boolean, default true): replace voxels outside by outvalue
      "replacein" (boolean, default false): replace voxels inside by invalue
      "outvalue" (number, default 0): value for voxels outside
      "invalue" (number, default 1): value for voxels inside
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        output voxel type; none (or any other text) keeps the input's own type */
QUORVEX_API unsigned char* thresholdImageWASM(unsigned char* image, const char* json, int debug);
/** clusterThresholdImageWASM: The clusters of one volume that are large enough (every frame of
    their voxels kept, the rest 0), or their numbers.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the "datatype" type, or a signed 16-bit cluster-number image with
      "outputclusterno".
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "threshold" (number, default 100): voxels with |value| >= threshold form clusters,
        positive and negative apart
      "clustersize" (integer, default 100): smallest cluster kept, in voxels
      "oneconnected" (boolean, default true): face neighbours only (6); false adds edges and
        corners (26)
      "outputclusterno" (boolean, default false): return the cluster numbers, those of clusters
        smaller than clustersize 0
      "frame" (integer, default 0): the frame (4th dimension) read; clamped to 0..frames-1
      "component" (integer, default 0): the component (5th dimension) read; clamped to
        0..components-1
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted) and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* clusterThresholdImageWASM(unsigned char* image, const char* json, int debug);
/** morphologyOperationWASM: Binary erosion, dilation or median of the first volume of a mask,
    over a box of 2 radius + 1 voxels.
    image: an image block, any voxel type (a private unsigned 8-bit copy is used)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an unsigned 8-bit image block of one frame.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, an
      image that holds no first volume.
    Keys:
      "operation" ("dilate" | "erode" | "median", default "median"): whole text, case-sensitive;
        any other text is the median
      "radius" (integer, default 1): clamped to 1..5
      "3d" (boolean, default true): a 3-D box; false a box one slice thick */
QUORVEX_API unsigned char* morphologyOperationWASM(unsigned char* image, const char* json, int debug);
/** seedConnectivityWASM: The connected part of a mask that holds the seed voxel.
    image: an image block, any voxel type (a private unsigned 8-bit copy is used)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an unsigned 8-bit image block (all 0, after a line on standard error, for a seed
      outside the image).
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "seedi" (integer, default 50): seed x index
      "seedj" (integer, default 50): seed y index
      "seedk" (integer, default 50): seed z index
      "oneconnected" (boolean, default true): face neighbours only; false adds edges and corners */
QUORVEX_API unsigned char* seedConnectivityWASM(unsigned char* image, const char* json, int debug);

/* Slice bias-field correction and region means */
/** sliceBiasFieldCorrectImageWASM: Slice-by-slice intensity bias correction.
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block: the corrected image, or the field with "returnbiasfield".
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "axis" (integer, default 2): slice axis 0, 1, 2; any other value corrects along all three
      "threshold" (number, default 0.05): voxels below minimum + threshold x (maximum - minimum)
        take no part in the fit
      "returnbiasfield" (boolean, default false): return the field instead of the corrected
        image
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted); none (or any other text) keeps the input's
        own type */
QUORVEX_API unsigned char* sliceBiasFieldCorrectImageWASM(unsigned char* image, const char* json, int debug);
/** computeROIWASM: Mean time course of every region of a label image.
    image: time-series image, any voxel type
    regions: label image (converted to 16-bit labels 1..N)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block: one row per frame, one column per label (plus five rows with
      "storecentroids"); 0 x 0 for labels outside the 16-bit range.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      null or unreadable region block.
    Keys:
      "storecentroids" (boolean, default false): add the rows -1, voxel count, mean x, y, z
        index */
QUORVEX_API unsigned char* computeROIWASM(unsigned char* image, unsigned char* regions, const char* json, int debug);

/* File formats and transformations: the host reads and writes the files and
   passes their contents. Texts come back as vector blocks of type code 256
   holding the text and its NUL. */
/** parseMatlabV6WASM: A matrix out of the bytes of a MATLAB v6 file.
    bytes: unsigned 8-bit vector block of the file's bytes
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block.
    NULL for a null or unparsable text, a null or unreadable block, no such matrix.
    Keys:
      "name" (text, default ""): the variable to read */
QUORVEX_API unsigned char* parseMatlabV6WASM(unsigned char* bytes, const char* json, int debug);
/** parseMatrixTextFileWASM: A matrix out of the legacy matrix text.
    text: the file's text
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block (1 x 1 zero for a text the reader refuses).
    NULL for a null text. */
QUORVEX_API unsigned char* parseMatrixTextFileWASM(const char* text, int debug);
/** createMatrixTextFileWASM: The legacy matrix text of a matrix.
    matrix: matrix block
    name: the name written (line breaks become blanks)
    legacy: non-zero for the legacy form
    debug: non-zero prints progress lines on standard output
    Returns a text vector block (type code 256, NUL-terminated).
    NULL for a null name, an unreadable matrix. */
QUORVEX_API unsigned char* createMatrixTextFileWASM(unsigned char* matrix, const char* name, int legacy, int debug);
/** niftiMat44ToQuaternionWASM: The NIfTI-1 quaternion form of a 4x4 matrix.
    matrix: matrix block of at least 4 x 4
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block of the quaternion parameters.
    NULL for an unreadable matrix, one smaller than 4 x 4. */
QUORVEX_API unsigned char* niftiMat44ToQuaternionWASM(unsigned char* matrix, int debug);
/** computeDisplacementFieldWASM: A transformation sampled as a displacement field.
    transformation: any transformation block
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block of three frames (x, y, z displacement in mm).
    NULL for a null or unparsable text, an unreadable transformation, a dimension below 1.
    Keys:
      "dimensions" (integers, default [64, 64, 64]): grid dimensions, three values (a missing
        one 64)
      "spacing" (numbers, default [1, 1, 1]): grid spacing in mm, three values (a missing one 1) */
QUORVEX_API unsigned char* computeDisplacementFieldWASM(unsigned char* transformation, const char* json, int debug);
/** parseComboTransformTextFileWASM: A combo transformation out of its text.
    text: the file's text
    debug: non-zero prints progress lines on standard output
    Returns a combo block (the identity without grids after a text the reader refuses).
    NULL for a null text. */
QUORVEX_API unsigned char* parseComboTransformTextFileWASM(const char* text, int debug);
/** createComboTransformationTextFileWASM: The text of a combo transformation.
    combo: combo block
    debug: non-zero prints progress lines on standard output
    Returns a text vector block (type code 256, NUL-terminated).
    NULL for a null or unreadable block. */
QUORVEX_API unsigned char* createComboTransformationTextFileWASM(unsigned char* combo, int debug);

/* Displacement-field fitting: a grid transformation fitted to a field image */
/** approximateDisplacementFieldWASM: The host's grid refined to fit a displacement field.
    field: image of three frames (x, y, z displacement in mm), any voxel type
    grid: grid block, the start
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a grid block.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      field the fitter cannot use, an unreadable grid.
    Keys:
      "lambda" (number, default 0): weight of the bending energy; clamped to 0..1
      "windowsize" (number, default 1): half-width of a control point's region in grid spacings;
        clamped to 1..2
      "resolution" (number, default 1.5): level-1 spacing in field spacings; clamped to 0.5..10
      "resolutionrate" (number, default 2): spacing ratio of successive levels; clamped to
        1.5..3
      "tolerance" (number, default 0.001): optimizer tolerance; clamped to 0..0.5
      "levels" (integer, default 3): clamped to 1..4
      "steps" (integer, default 1): optimizer calls per level, the step halving after each;
        clamped to 1..4
      "stepsize" (number, default 1): base step in level voxels; clamped to 0.05..4
      "iterations" (integer, default 15): iterations of each optimizer call; clamped to 1..100
      "inverse" (boolean, default false): fit the grid that undoes the field */
QUORVEX_API unsigned char* approximateDisplacementFieldWASM(unsigned char* field, unsigned char* grid,
                                                            const char* json, int debug);
/** approximateDisplacementFieldWASM2: A new cubic B-spline grid, centred on the field, fitted
    to it.
    field: image of three frames (x, y, z displacement in mm), any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a grid block.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, a
      field the fitter cannot use, a spacing that is not positive or asks for too many control
      points.
    Keys:
      "spacing" (number, default 10): control-point spacing in mm
      "lambda" (number, default 0): weight of the bending energy; clamped to 0..1
      "windowsize" (number, default 1): half-width of a control point's region in grid spacings;
        clamped to 1..2
      "resolution" (number, default 1.5): level-1 spacing in field spacings; clamped to 0.5..10
      "resolutionrate" (number, default 2): spacing ratio of successive levels; clamped to
        1.5..3
      "tolerance" (number, default 0.001): optimizer tolerance; clamped to 0..0.5
      "levels" (integer, default 3): clamped to 1..4
      "steps" (integer, default 1): optimizer calls per level, the step halving after each;
        clamped to 1..4
      "stepsize" (number, default 1): base step in level voxels; clamped to 0.05..4
      "iterations" (integer, default 15): iterations of each optimizer call; clamped to 1..100
      "inverse" (boolean, default false): fit the grid that undoes the field */
QUORVEX_API unsigned char* approximateDisplacementFieldWASM2(unsigned char* field, const char* json, int debug);

/* Self-checks of the joint histogram and the optimizer */
/** test_compute_histo_metric: Self-check of the joint histogram on two 16-bit images.
    image1: image block (converted to 16-bit)
    image2: image block, at least as many voxels
    weight1: weight image or NULL
    weight2: weight image or NULL
    num_weights: 0, 1 or 2 weight images used
    jsonstring: the settings, a JSON object text of the keys listed
    return_histogram: non-zero: the histogram instead of the measures
    debug: non-zero prints progress lines on standard output
    Returns a float matrix block: numbinsy x numbinsx histogram, or 1 x 8 measures (SSD, squared
      correlation, NMI, MI, x, y and joint entropy, total weight).
    NULL for a null or unparsable JSON text, a null block or one too short for its header,
      images or weights with fewer voxels than the first image.
    Keys:
      "numbinsx" (integer, default 64): bins of the first image; clamped to 2..1024
      "numbinsy" (integer, default 64): bins of the second image; clamped to 2..1024
      "intscale" (integer, default 1): sub-steps per bin; clamped to 1..10 */
QUORVEX_API unsigned char* test_compute_histo_metric(unsigned char* image1, unsigned char* image2,
                                                     unsigned char* weight1, unsigned char* weight2,
                                                     int num_weights, const char* jsonstring,
                                                     int return_histogram, int debug);
/** test_optimizer: Self-check of the optimizer on a paraboloid.
    numparams: number of parameters
    Returns the number of methods that missed the minimum. */
QUORVEX_API int test_optimizer(int numparams);

/* Diffusion tensors: the fit, the eigen system, invariant and colour maps */
/** computeDTITensorFitWASM: The diffusion-tensor fit of a diffusion-weighted series.
    input: diffusion-weighted image, one frame per direction (16-bit)
    baseline: b=0 image (16-bit)
    mask: unsigned 8-bit mask, or NULL
    directions: float matrix, n x 3
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block of six frames xx, xy, xz, yy, yz, zz.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, an
      unreadable baseline, mask or direction matrix, too few direction columns, a b-value that is
      not positive and finite, or too small for finite tensors.
    Keys:
      "bvalue" (number, default 1000): the b-value in s/mm^2 */
QUORVEX_API unsigned char* computeDTITensorFitWASM(unsigned char* input, unsigned char* baseline, unsigned char* mask,
                                                   unsigned char* directions, const char* json, int debug);
#ifndef _WIN32
/** computeTensorEigenSystemWASM: The eigen system of tensors (not in the Windows DLL).
    input: tensor image of six frames
    mask: unsigned 8-bit mask, or NULL
    debug: non-zero prints progress lines on standard output
    Returns a float image block of 3 frames, 4 components: eigenvalue, then the unit
      eigenvector, ascending.
    NULL for a null or unreadable block, a refused input. */
QUORVEX_API unsigned char* computeTensorEigenSystemWASM(unsigned char* input, unsigned char* mask, int debug);
#endif
/** computeDTITensorInvariantsWASM: One scalar invariant map of an eigen system.
    input: eigen-system image
    mask: unsigned 8-bit mask, or NULL: voxels above 5 % of the range
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block of the eigen system's shape (3 frames, 4 components), the map in
      its first volume and 0 elsewhere.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, an
      unreadable mask, a refused input.
    Keys:
      "mode" (integer, default 0): 0 FA, 1 RA, 2 one minus the volume ratio, 3 MD, 4 third
        moment; any other value FA */
QUORVEX_API unsigned char* computeDTITensorInvariantsWASM(unsigned char* input, unsigned char* mask, const char* json,
                                                          int debug);
/** computeDTIColorMapImageWASM: The direction colour map of an eigen system.
    input: eigen-system image
    mask: unsigned 8-bit mask, or NULL: voxels above 5 % of the range
    magnitude: float weight image, or NULL
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an unsigned 8-bit image block of three frames red, green, blue.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, an
      unreadable mask or magnitude, a refused input.
    Keys:
      "scaling" (number, default 1): factor on |eigenvector component| x weight x 255, saturated
        to 0..255; the weight is 1, or (magnitude - its minimum) / its maximum */
QUORVEX_API unsigned char* computeDTIColorMapImageWASM(unsigned char* input, unsigned char* mask,
                                                       unsigned char* magnitude, const char* json, int debug);

/* Built-in self-checks and the log redirection */
/** test_wasm: Says that the library is loaded.
    Returns 1700 (the loaded value). */
QUORVEX_API int test_wasm(void);
/** redirect_stdout: Moves the standard output of the whole process (the host's own printing
    too) into the named file until the next redirection, and writes a greeting there. Standard
    error is never moved. In the WebAssembly module the file is in the module's own file system
    (see readFile in quorvex.mjs).
    name: the file ("keflog.txt" for "" or NULL)
    Returns 1 done, 0 when the file cannot be opened safely (a missing folder, a folder, a
      pipe); symbolic links are followed and character devices (/dev/null, NUL) accepted; on 0
      standard output stays as it was. */
QUORVEX_API int redirect_stdout(const char* name);
/** test_matrix4x4: Self-check of the 4x4 matrix arithmetic.
    matrix: 4x4 matrix block
    Returns the error (0 agrees), 10000 for an unreadable block. */
QUORVEX_API float test_matrix4x4(unsigned char* matrix);
/** test_create_4x4matrix: Self-check: the matrix of a linear transformation from 12 parameters.
    image1: reference image (16-bit)
    image2: target image (16-bit)
    parameters: float vector of at least 12 values
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float 4x4 matrix block.
    NULL for a null or unparsable text, an unreadable block, fewer than 12 parameters.
    Keys:
      "mode" (integer, default 2): transformation mode; clamped to 0..6 */
QUORVEX_API unsigned char* test_create_4x4matrix(unsigned char* image1, unsigned char* image2,
                                                 unsigned char* parameters, const char* json, int debug);
/** test_eigenUtils: Self-check of the matrix and vector readers.
    matrix: matrix block
    vector: vector block
    Returns 0 agrees, -1 for an unreadable block. */
QUORVEX_API int test_eigenUtils(unsigned char* matrix, unsigned char* vector);
/** test_eigenUtilOperations: Self-check of the matrix operations.
    debug: non-zero prints progress lines on standard output
    Returns 0 agrees. */
QUORVEX_API int test_eigenUtilOperations(int debug);
/** test_PTZConversions: Self-check of the p-, t- and z-value conversions.
    debug: non-zero prints progress lines on standard output
    Returns 0 agrees. */
QUORVEX_API int test_PTZConversions(int debug);
/** test_matlabParse: Self-check of the MATLAB v6 reader.
    matfile: vector block of the file's bytes
    matrix: the expected matrix
    name: the variable
    debug: non-zero prints progress lines on standard output
    Returns the error (0 agrees), 1000 for an unreadable block. */
QUORVEX_API float test_matlabParse(unsigned char* matfile, unsigned char* matrix, const char* name, int debug);
/** test_bendingEnergy: Self-check of the bending energy of a combo.
    combo: combo block
    Returns 0 agrees, -1 for an unreadable block. */
QUORVEX_API int test_bendingEnergy(unsigned char* combo);
/** test_mirrorComboTransformTextFileWASM: Self-check: a combo text read and written back.
    text: combo text
    debug: non-zero prints progress lines on standard output
    Returns a text vector block.
    NULL for a null text. */
QUORVEX_API unsigned char* test_mirrorComboTransformTextFileWASM(const char* text, int debug);

/* Projections */
/** projectImageWASM: A view of a volume along one axis: the maximum intensity projection of the
    smoothed image, or the shaded surface projection (the mean of the frames and components
    searched for the first voxel above the threshold along each ray, or for the mask's surface
    when a mask is given, and the window below it averaged in every frame).
    image: an image block, any voxel type
    mask: image of the input's grid whose first volume marks the surface, or NULL
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an image block of the view (rays across x and y, 1 slice, the input's frames and
      components): the "datatype" type for a maximum intensity projection, float otherwise.
    NULL for a null or unparsable JSON text, a null block or one too short for its header, an
      unreadable mask or one that does not fit, a sigma or gradsigma that gives no finite sigma on
      the spacing.
    Keys:
      "domip" (boolean, default false): a maximum intensity projection (no mask)
      "flip" (boolean, default false): rays searched from index 0 up instead of from their far
        end
      "lps" (boolean, default false): the highest z on the view's first row, when the view's y
        is the image's z
      "axis" (integer, default 1): projection axis 0, 1, 2; any other value the shortest axis
      "sigma" (number, default 1): smoothing before the search, in x voxels; below 0.01: 0.01,
        above 5: none
      "threshold" (number, default 0.05): surface intensity, absolute; kept within the image's
        minimum .. 0.9 x maximum
      "gradsigma" (number, default 1): smoothing of the shading gradient, in x voxels; 0.1 or
        less: no shading
      "window" (integer, default 5): voxels from the surface into the object averaged; 1 or less
        takes 2
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): with
        "domip": the voxel type the input is read in and the result has; none (or any other text)
        keeps the input's own type */
QUORVEX_API unsigned char* projectImageWASM(unsigned char* image, unsigned char* mask, const char* json,
                                            int debug);
/** backProjectImageWASM: A 2-D picture laid out like a view of the volume painted back onto the
    volume's surface, ray by ray. Its failure lines go to standard output.
    volume: image block (read as float)
    image2d: the picture: the view's columns and rows and in-plane spacing, any frames (read as
      float)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a float image block on the volume's grid with the picture's frames and components
      (empty when the picture does not fit the view).
    NULL for a null or unparsable text, an unreadable volume or picture.
    Keys:
      "flip" (boolean, default false): rays searched from index 0 up instead of from their far
        end
      "flipy" (boolean, default false): picture rows in the other order
      "axis" (integer, default 1): projection axis 0, 1, 2; any other value the shortest axis
      "threshold" (number, default 0.05): surface: the first voxel above this intensity
      "window" (integer, default 5): voxels from the surface into the object painted; 1 or less
        takes 2 */
QUORVEX_API unsigned char* backProjectImageWASM(unsigned char* volume, unsigned char* image2d, const char* json,
                                                int debug);
/** addGridToImageWASM: A display volume of the first frame crossed by grid planes: 255 on every
    gap-th plane along x, y and z, elsewhere the finite range mapped onto 0 .. 255 / (value +
    1).
    image: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns an unsigned 8-bit image block of one frame.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "gap" (integer, default 8): voxels between grid planes; clamped to 4..16
      "value" (number, default 2): how much brighter the grid is than the image's maximum;
        clamped to 0.25..4
      "datatype" ("double" | "float" | "int32" | "int" | "uint32" | "uint" | "int16" | "short" |
        "uint16" | "ushort" | "int8" | "char" | "uint8" | "uchar", default the input's type): the
        voxel type the input is read in (converted); none (or any other text) keeps the input's
        own type */
QUORVEX_API unsigned char* addGridToImageWASM(unsigned char* image, const char* json, int debug);

/* Segmentation */
/** segmentImageWASM: Tissue classes from the histogram, optionally regularized by a Markov
    random field.
    input: an image block, any voxel type
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a signed 16-bit label image block.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "frame" (integer, default 0): the frame (4th dimension) read; clamped to 0..frames-1
      "component" (integer, default 0): the component (5th dimension) read; clamped to
        0..components-1
      "numclasses" (integer, default 3): clamped to 2..20
      "maxsigmaratio" (number, default 0.2): largest ratio of class sigmas; clamped to 0.01..1
      "robust" (boolean, default true): histogram over the 0.2 %..99.8 % range instead of the
        full range
      "smoothhisto" (boolean, default true): smooth the histogram
      "numbins" (integer, default 256): histogram bins; below 1: 1
      "maxiterations" (integer, default 30): iterations of the class fit
      "convergence" (number, default 0.05): convergence of the class fit
      "usevariance" (boolean, default true): classes with their own variance
      "smoothness" (number, default 0): Markov random field weight; 0 or less (or not a number):
        no field
      "mrfiterations" (integer, default 8): iterations of the field
      "internaliterations" (integer, default 4): sweeps of each iteration of the field
      "noisesigma2" (number, default 25): noise variance of the field
      "mrfconvergence" (number, default 0.2): the field stops once a sweep changes fewer than
        this percentage of the voxels */
QUORVEX_API unsigned char* segmentImageWASM(unsigned char* input, const char* json, int debug);
/** regularizeObjectmapWASM: The regularization of a label map's first volume.
    image: an image block, any voxel type (a private 16-bit copy is used)
    jsonstring: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a signed 16-bit label image block.
    NULL for a null or unparsable JSON text, a null block or one too short for its header.
    Keys:
      "smoothness" (number, default 2): neighbourhood weight
      "iterations" (integer, default 8): outer iterations
      "internaliterations" (integer, default 4): sweeps of each iteration
      "convergence" (number, default 0.2): stops once a sweep changes fewer than this percentage
        of the voxels */
QUORVEX_API unsigned char* regularizeObjectmapWASM(unsigned char* image, const char* jsonstring, int debug);

/* Individualized parcellation */
/** individualizedParcellationWASM: A group parcellation adapted to one subject's fMRI series on
    the same grid.
    image: time-series image (read as float)
    parcellation: group label image (16-bit)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints progress lines on standard output
    Returns a signed 16-bit label image block (5 frames with "saveexemplars").
    NULL for a null or unparsable JSON text, a null block or one too short for its header, an
      unreadable parcellation, one without a volume of labels, another x, y or z than the series,
      a largest label other than numberofexemplars, no frames, a series value that is not finite.
    Keys:
      "numberofexemplars" (integer, default 268): the regions 1..K: the group parcellation's
        largest label must be K, else NULL
      "usefloat" (boolean, default false): the growth in single precision
      "saveexemplars" (boolean, default false): add the exemplar frames */
QUORVEX_API unsigned char* individualizedParcellationWASM(unsigned char* image, unsigned char* parcellation,
                                                         const char* json, int debug);

/* Registration */
/** uses_gpl: Says that the registration, field-fitting, segmentation, objectmap and tensor
    algorithms are built in.
    Returns 1. */
QUORVEX_API int uses_gpl(void);
/** runLinearRegistrationWASM: Linear registration, reference millimetres to target millimetres.
    reference: image block (read as float)
    target: image block (read as float)
    initial: 4x4 matrix block, or NULL (identity)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints the opening line; the "debug" key governs the progress lines
    Returns a float 4x4 matrix block, or with "return_vector" the 29 values as a 29 x 1 float
      matrix.
    NULL for a null or unparsable text, an unreadable image, an initial block that is no 4x4
      matrix, a failed registration.
    Keys:
      "metric" (integer, default 3): 0 sum of squared differences, 1 correlation, 2 mutual
        information, 3 normalized MI; clamped to 0..3
      "optimization" (integer, default 2): 0 slow climb, 1 gradient descent, 2 conjugate
        gradient; clamped to 0..2
      "levels" (integer, default 3): resolution levels, the finest is level 1; clamped to 1..4
      "steps" (integer, default 1): optimizer calls per level, the step halving after each;
        clamped to 1..4
      "stepsize" (number, default 1): base step in level voxels; clamped to 0.05..4
      "iterations" (integer, default 15): iterations of each optimizer call; clamped to 1..100
      "numbins" (integer, default 64): joint-histogram bins per axis; clamped to 4..1024
      "intscale" (integer, default 10): intensity sub-steps per bin; clamped to 1..10
      "resolution" (number, default 1.5): finest voxel size in smallest input spacings; clamped
        to 0.5..10
      "resolutionrate" (number, default 2): voxel-size ratio of successive levels; clamped to
        1.5..3
      "tolerance" (number, default 0.001): optimizer tolerance; clamped to 0..0.5
      "smoothing" (number, default 1): Gaussian FWHM in level voxels; clamped to 0..20
      "referenceFrame" (integer, default 0): frame of the reference image used
      "targetFrame" (integer, default 0): frame of the target image used
      "normalize" (boolean, default true): intensities scaled over their 1 %..99 % range instead
        of the full range
      "debug" (boolean, default true): progress lines on standard output
      "mode" (integer, default 0): 0 rigid, 1 one scale, 2 three scales, 3 affine; 4, 5, 6 the
        same in the plane; clamped to 0..6
      "centeronrefonly" (boolean, default false): both centring shifts from the reference
      "return_vector" (boolean, default false): return the parameter vector */
QUORVEX_API unsigned char* runLinearRegistrationWASM(unsigned char* reference, unsigned char* target,
                                                    unsigned char* initial, const char* json, int debug);
/** runNonLinearRegistrationWASM: Grid registration: the linear part, then one B-spline grid per
    level, coarsest first. Some lines are printed whatever "debug" says.
    reference: image block (read as float)
    target: image block (read as float)
    initial: NULL, a 4x4 matrix, a combo (its grids fitted by the first grid), or a grid or
      collection (reported, not used)
    json: the settings, a JSON object text of the keys listed
    debug: non-zero prints the opening line; the "debug" key governs the progress lines
    Returns a combo block (magic 20005) from reference millimetres to target millimetres: the
      linear part (identity, an initial 4x4 matrix's, or an initial combo's), then one grid per
      level coarsest first ("appendmode" false: one grid).
    NULL for a null or unparsable text, an unreadable image or initial block, a failed
      registration.
    Keys:
      "metric" (integer, default 3): 0 sum of squared differences, 1 correlation, 2 mutual
        information, 3 normalized MI; clamped to 0..3
      "optimization" (integer, default 2): 0 slow climb, 1 gradient descent, 2 conjugate
        gradient; clamped to 0..2
      "levels" (integer, default 3): resolution levels, the finest is level 1; clamped to 1..4
      "steps" (integer, default 1): optimizer calls per level, the step halving after each;
        clamped to 1..4
      "stepsize" (number, default 1): base step in level voxels; clamped to 0.05..4
      "iterations" (integer, default 15): iterations of each optimizer call; clamped to 1..100
      "numbins" (integer, default 64): joint-histogram bins per axis; clamped to 4..1024
      "intscale" (integer, default 10): intensity sub-steps per bin; clamped to 1..10
      "resolution" (number, default 1.5): finest voxel size in smallest input spacings; clamped
        to 0.5..10
      "resolutionrate" (number, default 2): voxel-size ratio of successive levels; clamped to
        1.5..3
      "tolerance" (number, default 0.001): optimizer tolerance; clamped to 0..0.5
      "smoothing" (number, default 1): Gaussian FWHM in level voxels; clamped to 0..20
      "referenceFrame" (integer, default 0): frame of the reference image used
      "targetFrame" (integer, default 0): frame of the target image used
      "normalize" (boolean, default true): intensities scaled over their 1 %..99 % range instead
        of the full range
      "debug" (boolean, default true): progress lines on standard output
      "cps" (number, default 20): control-point spacing at level 1 in mm; clamped to 0.1..50
      "cpsrate" (number, default 2): spacing ratio of successive levels; clamped to 1..2
      "lambda" (number, default 0): bending-energy weight; clamped to 0..1
      "windowsize" (number, default 1): half-width of a control point's region in grid spacings;
        clamped to 1..2
      "appendmode" (boolean, default true): a new grid per level; false: one grid refitted */
QUORVEX_API unsigned char* runNonLinearRegistrationWASM(unsigned char* reference, unsigned char* target,
                                                       unsigned char* initial, const char* json, int debug);

#ifdef __cplusplus
}
#endif

#endif
