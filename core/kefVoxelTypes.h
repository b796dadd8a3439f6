// The eight voxel types, written once. Every other list of them (the type
// codes, their names, the run-time dispatch, the explicit instantiations of
// the template families) is generated from this table, in the system's own
// order: double, float, int, unsigned int, short, unsigned short, signed
// char, unsigned char.
//
// X(context, type, constant, NIfTI-1 code, name, second name)
#ifndef KEF_VOXEL_TYPES_H
#define KEF_VOXEL_TYPES_H

#define KEF_VOXEL_TYPE_TABLE(X, context)                      \
  X(context, double, DOUBLE, 64, "double", "double")          \
  X(context, float, FLOAT, 16, "float", "float")              \
  X(context, int, INT, 8, "int32", "int")                     \
  X(context, unsigned int, UINT, 768, "uint32", "uint")       \
  X(context, short, SHORT, 4, "int16", "short")               \
  X(context, unsigned short, USHORT, 512, "uint16", "ushort") \
  X(context, signed char, SCHAR, 256, "int8", "char")         \
  X(context, unsigned char, UCHAR, 2, "uint8", "uchar")

// M(T) for each of the eight types: instantiates a family in a .cpp file.
#define KEF_VOXEL_TYPE_ONLY_(M, T, constant, code, name, alias) M(T)
#define KEF_FOR_EACH_VOXEL_TYPE(M) KEF_VOXEL_TYPE_TABLE(KEF_VOXEL_TYPE_ONLY_, M)

// M(T, U) for one input type T and each of the eight output types U. The
// preprocessor does not re-enter the table, so this cannot be nested inside
// KEF_FOR_EACH_VOXEL_TYPE: spread the 64 pairs over a few .cpp files, one
// line per input type.
#define KEF_VOXEL_PAIR_APPLY_(M, T, U) M(T, U)
#define KEF_VOXEL_PAIR_UNPACK_(M, T) M, T
#define KEF_VOXEL_PAIR_EXPAND_(F, ...) F(__VA_ARGS__)
#define KEF_VOXEL_PAIR_OUTPUT_(args, U, constant, code, name, alias) \
  KEF_VOXEL_PAIR_EXPAND_(KEF_VOXEL_PAIR_APPLY_, KEF_VOXEL_PAIR_UNPACK_ args, U)
#define KEF_FOR_EACH_OUTPUT_TYPE(M, T) KEF_VOXEL_TYPE_TABLE(KEF_VOXEL_PAIR_OUTPUT_, (M, T))

#endif
