// The eight voxel types as macro lists, so that a template family is
// instantiated from one list instead of a hand-written line per type.
#ifndef KEF_VOXEL_TYPE_LIST_H
#define KEF_VOXEL_TYPE_LIST_H

#define KEF_FOR_EACH_VOXEL_TYPE(M) \
  M(double)                        \
  M(float)                         \
  M(int)                           \
  M(unsigned int)                  \
  M(short)                         \
  M(unsigned short)                \
  M(signed char)                   \
  M(unsigned char)

// M(T, U) for one input type T and every output type U.
#define KEF_FOR_EACH_OUTPUT_TYPE(M, T) \
  M(T, double)                         \
  M(T, float)                          \
  M(T, int)                            \
  M(T, unsigned int)                   \
  M(T, short)                          \
  M(T, unsigned short)                 \
  M(T, signed char)                    \
  M(T, unsigned char)

#endif
