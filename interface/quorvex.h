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
QUORVEX_API unsigned char* allocate_js_array(int size);
QUORVEX_API int jsdel_array(unsigned char* block);
QUORVEX_API void delete_all_memory(void);
QUORVEX_API void print_memory(void);
QUORVEX_API void set_debug_memory_mode(int mode);
QUORVEX_API void set_large_memory_mode(int mode);

/* Magic codes of the block formats */
QUORVEX_API int getVectorMagicCode(void);
QUORVEX_API int getMatrixMagicCode(void);
QUORVEX_API int getImageMagicCode(void);
QUORVEX_API int getGridTransformMagicCode(void);
QUORVEX_API int getComboTransformMagicCode(void);
QUORVEX_API int getCollectionMagicCode(void);

/* Resampling family */
QUORVEX_API unsigned char* resliceImageWASM(unsigned char* image, unsigned char* transformation,
                                            const char* json, int debug);
QUORVEX_API unsigned char* resampleImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* gaussianSmoothImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* gradientImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* extractImageFrameWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* extractImageSliceWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* normalizeImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* prepareImageForRegistrationWASM(unsigned char* image, const char* json, int debug);

/* Functional MRI time series. Matrices hold one row per time point and one
   column per signal (voxel, region, regressor, seed); weights are float
   vectors with one entry per time point, or NULL. */
QUORVEX_API unsigned char* computeGLMWASM(unsigned char* image, unsigned char* mask, unsigned char* regressors,
                                          const char* json, int debug);
QUORVEX_API unsigned char* butterworthFilterWASM(unsigned char* matrix, const char* json, int debug);
QUORVEX_API unsigned char* butterworthFilterImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* computeCorrelationMatrixWASM(unsigned char* matrix, unsigned char* weights,
                                                        const char* json, int debug);
QUORVEX_API unsigned char* weightedRegressOutWASM(unsigned char* matrix, unsigned char* regressors,
                                                  unsigned char* weights, int debug);
QUORVEX_API unsigned char* weightedRegressGlobalSignalWASM(unsigned char* matrix, unsigned char* weights, int debug);
QUORVEX_API unsigned char* weightedRegressOutImageWASM(unsigned char* image, unsigned char* regressors,
                                                       unsigned char* weights, int debug);
QUORVEX_API unsigned char* computeSeedCorrelationImageWASM(unsigned char* image, unsigned char* seeds,
                                                           unsigned char* weights, const char* json, int debug);

/* Voxel edits and intensity scaling */
QUORVEX_API unsigned char* cropImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* flipImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* blankImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* shiftScaleImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* medianNormalizeImageWASM(unsigned char* image, int debug);

/* Masks and clusters. thresholdImageWASM writes any voxel type ("datatype");
   clusterThresholdImageWASM keeps the clusters of one volume that are large
   enough, or returns their numbers as a signed 16-bit image; morphology and
   seed connectivity work on unsigned 8-bit masks. */
QUORVEX_API unsigned char* thresholdImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* clusterThresholdImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* morphologyOperationWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* seedConnectivityWASM(unsigned char* image, const char* json, int debug);

/* Slice bias-field correction (float result) and region means: the ROI
   matrix holds one column per label 1 .. N and one row per frame, plus five
   rows (-1, voxel count, mean x, y, z index) with "storecentroids". */
QUORVEX_API unsigned char* sliceBiasFieldCorrectImageWASM(unsigned char* image, const char* json, int debug);
QUORVEX_API unsigned char* computeROIWASM(unsigned char* image, unsigned char* regions, const char* json, int debug);

/* File formats and transformations: the host reads and writes the files and
   passes their contents. Texts come back as vector blocks of type code 256
   holding the text and its NUL. */
QUORVEX_API unsigned char* parseMatlabV6WASM(unsigned char* bytes, const char* json, int debug);
QUORVEX_API unsigned char* parseMatrixTextFileWASM(const char* text, int debug);
QUORVEX_API unsigned char* createMatrixTextFileWASM(unsigned char* matrix, const char* name, int legacy, int debug);
QUORVEX_API unsigned char* niftiMat44ToQuaternionWASM(unsigned char* matrix, int debug);
QUORVEX_API unsigned char* computeDisplacementFieldWASM(unsigned char* transformation, const char* json, int debug);
QUORVEX_API unsigned char* parseComboTransformTextFileWASM(const char* text, int debug);
QUORVEX_API unsigned char* createComboTransformationTextFileWASM(unsigned char* combo, int debug);

/* Displacement-field fitting: a grid transformation fitted to a field image
   (three frames: x, y, z displacement in mm; any voxel type, used as float).
   The first refines the host's grid block, the second builds a cubic B-spline
   grid of "spacing" mm (default 10) centred on the field. "inverse": true
   fits the grid that undoes the field. Both return a grid block. */
QUORVEX_API unsigned char* approximateDisplacementFieldWASM(unsigned char* field, unsigned char* grid,
                                                            const char* json, int debug);
QUORVEX_API unsigned char* approximateDisplacementFieldWASM2(unsigned char* field, const char* json, int debug);

/* Self-checks of the joint histogram and the optimizer. The first returns
   the histogram (numbinsy x numbinsx float matrix, return_histogram set) or
   the measures SSD, squared correlation, NMI, MI, x, y and joint entropy
   and the total weight (1 x 8); the second returns the number of
   optimization methods that missed the test function's minimum. */
QUORVEX_API unsigned char* test_compute_histo_metric(unsigned char* image1, unsigned char* image2,
                                                     unsigned char* weight1, unsigned char* weight2,
                                                     int num_weights, const char* jsonstring,
                                                     int return_histogram, int debug);
QUORVEX_API int test_optimizer(int numparams);

/* Diffusion tensors: the fit of a diffusion-weighted series (one frame per
   row of the n x 3 direction matrix; mask may be NULL) gives six frames xx,
   xy, xz, yy, yz, zz; the eigen system of those (3 frames, 4 components:
   eigenvalue, then the unit eigenvector, ascending) feeds the invariant map
   ("mode" 0 FA, 1 RA, 2 one minus the volume ratio, 3 MD, 4 third moment)
   and the colour map (3 unsigned 8-bit frames red, green, blue). Without a
   mask the last two skip voxels below 5 % of the input's range. The eigen
   system export is not in the Windows DLL. */
QUORVEX_API unsigned char* computeDTITensorFitWASM(unsigned char* input, unsigned char* baseline, unsigned char* mask,
                                                   unsigned char* directions, const char* json, int debug);
#ifndef _WIN32
QUORVEX_API unsigned char* computeTensorEigenSystemWASM(unsigned char* input, unsigned char* mask, int debug);
#endif
QUORVEX_API unsigned char* computeDTITensorInvariantsWASM(unsigned char* input, unsigned char* mask, const char* json,
                                                          int debug);
QUORVEX_API unsigned char* computeDTIColorMapImageWASM(unsigned char* input, unsigned char* mask,
                                                       unsigned char* magnitude, const char* json, int debug);

/* Built-in self-checks: each returns 0 (or a zero error) when the library
   agrees with the known answers, and a sentinel for a block it cannot read
   (10000 test_matrix4x4, -1 test_eigenUtils and test_bendingEnergy, 1000
   test_matlabParse).
   redirect_stdout moves the standard output of the whole process (the
   host's own printing too) into the named file ("keflog.txt" for "" or
   NULL) until the next redirection, and writes a greeting there; 1 done,
   0 when the file cannot be opened safely (a missing folder, a folder, a
   device or pipe, a symbolic link on POSIX), standard output then as it
   was. Standard error is never moved. In the WebAssembly module the file
   is in the module's own file system (see readFile in quorvex.mjs). */
QUORVEX_API int test_wasm(void);
QUORVEX_API int redirect_stdout(const char* name);
QUORVEX_API float test_matrix4x4(unsigned char* matrix);
QUORVEX_API unsigned char* test_create_4x4matrix(unsigned char* image1, unsigned char* image2,
                                                 unsigned char* parameters, const char* json, int debug);
QUORVEX_API int test_eigenUtils(unsigned char* matrix, unsigned char* vector);
QUORVEX_API int test_eigenUtilOperations(int debug);
QUORVEX_API int test_PTZConversions(int debug);
QUORVEX_API float test_matlabParse(unsigned char* matfile, unsigned char* matrix, const char* name, int debug);
QUORVEX_API int test_bendingEnergy(unsigned char* combo);
QUORVEX_API unsigned char* test_mirrorComboTransformTextFileWASM(const char* text, int debug);

/* Projections: a view along one axis (mask may be NULL), the way back onto
   the surface, and a grid overlay for display */
QUORVEX_API unsigned char* projectImageWASM(unsigned char* image, unsigned char* mask, const char* json,
                                            int debug);
QUORVEX_API unsigned char* backProjectImageWASM(unsigned char* volume, unsigned char* image2d, const char* json,
                                                int debug);
QUORVEX_API unsigned char* addGridToImageWASM(unsigned char* image, const char* json, int debug);

/* Tissue classes of an image in its own voxel type (a short label image), and
   the regularization of a short objectmap's first volume */
QUORVEX_API unsigned char* segmentImageWASM(unsigned char* input, const char* json, int debug);
QUORVEX_API unsigned char* regularizeObjectmapWASM(unsigned char* image, const char* jsonstring, int debug);

/* Individualized parcellation */
QUORVEX_API unsigned char* individualizedParcellationWASM(unsigned char* image, unsigned char* parcellation,
                                                         const char* json, int debug);

/* Registration. uses_gpl returns 1: the registration, field-fitting,
   segmentation, objectmap and diffusion-tensor algorithms are built in.
   runLinearRegistrationWASM maps reference millimetres to target
   millimetres (initial may be NULL: the identity) and returns the 4x4 float
   matrix, or with "return_vector" true the 29 values as a 29 x 1 float
   matrix. */
QUORVEX_API int uses_gpl(void);
QUORVEX_API unsigned char* runLinearRegistrationWASM(unsigned char* reference, unsigned char* target,
                                                    unsigned char* initial, const char* json, int debug);
/* runNonLinearRegistrationWASM returns the combo transformation (magic
   20005) from reference millimetres to target millimetres: the linear part
   (identity, an initial 4x4 matrix's, or an initial combo's), then one
   B-spline grid per level coarsest first ("appendmode" false: one grid).
   initial may be NULL, a 4x4 matrix, a combo (its grids are fitted by the
   first grid), or a grid or collection (reported and not used). Some of
   its lines are printed whatever its "debug" key says. */
QUORVEX_API unsigned char* runNonLinearRegistrationWASM(unsigned char* reference, unsigned char* target,
                                                       unsigned char* initial, const char* json, int debug);

#ifdef __cplusplus
}
#endif

#endif
