/* The C interface of the quorvex library, for native hosts.
   Every data operation takes serialized blocks (written into buffers from
   allocate_js_array), a JSON text of settings and a debug flag, and returns
   a new block that the host owns and frees with jsdel_array, or NULL. */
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

/* Individualized parcellation */
QUORVEX_API unsigned char* individualizedParcellationWASM(unsigned char* image, unsigned char* parcellation,
                                                         const char* json, int debug);

#ifdef __cplusplus
}
#endif

#endif
