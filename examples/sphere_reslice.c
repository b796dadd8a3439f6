/* A host that uses only the library's exported functions: it builds a
   sphere phantom of short voxels in a block, rotates it by 30 degrees about
   z with resliceImageWASM, prints a summary of input and output, writes the
   middle axial slice of both as PGM pictures and frees every block.

   Usage: sphere_reslice [output-folder] */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quorvex.h"

enum { NX = 64, NY = 64, NZ = 32 };

static int32_t read_int(const unsigned char* p, int offset) {
  int32_t v;
  memcpy(&v, p + offset, 4);
  return v;
}
static float read_float(const unsigned char* p, int offset) {
  float v;
  memcpy(&v, p + offset, 4);
  return v;
}
static void write_int(unsigned char* p, int offset, int32_t v) { memcpy(p + offset, &v, 4); }
static void write_float(unsigned char* p, int offset, float v) { memcpy(p + offset, &v, 4); }

/* Image block: 16-byte header, 40-byte geometry, then the voxels. */
static unsigned char* make_phantom(void) {
  const int voxels = NX * NY * NZ;
  unsigned char* block = allocate_js_array(16 + 40 + 2 * voxels);
  if (!block) return NULL;
  const int32_t head[4] = {getImageMagicCode(), 4, 40, 2 * voxels};
  const int32_t dims[5] = {NX, NY, NZ, 1, 1};
  const float spacing[5] = {1.0f, 1.0f, 2.0f, 1.0f, 1.0f};
  for (int i = 0; i < 4; i++) write_int(block, 4 * i, head[i]);
  for (int i = 0; i < 5; i++) write_int(block, 16 + 4 * i, dims[i]);
  for (int i = 0; i < 5; i++) write_float(block, 36 + 4 * i, spacing[i]);
  short* v = (short*)(block + 56);
  for (int k = 0; k < NZ; k++)
    for (int j = 0; j < NY; j++)
      for (int i = 0; i < NX; i++) {
        /* an off-centre sphere of radius 20 mm with a bright core */
        double x = i - 24.0, y = j - 32.0, z = 2.0 * k - 32.0;
        double r = sqrt(x * x + y * y + z * z);
        v[i + NX * (j + NY * k)] = (short)(r < 8 ? 1000 : r < 20 ? 400 : 0);
      }
  return block;
}

/* 4x4 matrix block: rotation about z around the image centre. */
static unsigned char* make_rotation(double degrees) {
  unsigned char* block = allocate_js_array(16 + 8 + 64);
  if (!block) return NULL;
  const int32_t head[6] = {getMatrixMagicCode(), 16, 8, 64, 4, 4};
  for (int i = 0; i < 6; i++) write_int(block, 4 * i, head[i]);
  const double a = degrees * 3.14159265358979 / 180.0, cx = 31.5, cy = 31.5;
  const float m[16] = {(float)cos(a), (float)-sin(a), 0, (float)(cx - cos(a) * cx + sin(a) * cy),
                       (float)sin(a), (float)cos(a),  0, (float)(cy - sin(a) * cx - cos(a) * cy),
                       0,             0,              1, 0,
                       0,             0,              0, 1};
  memcpy(block + 24, m, sizeof m);
  return block;
}

static void summarize(const char* label, const unsigned char* block) {
  int32_t d[5];
  float s[5];
  for (int i = 0; i < 5; i++) d[i] = read_int(block, 16 + 4 * i), s[i] = read_float(block, 36 + 4 * i);
  const short* v = (const short*)(block + 56);
  long n = (long)d[0] * d[1] * d[2] * d[3] * d[4];
  double lo = v[0], hi = v[0], sum = 0;
  for (long i = 0; i < n; i++) {
    if (v[i] < lo) lo = v[i];
    if (v[i] > hi) hi = v[i];
    sum += v[i];
  }
  printf("%s: dims %dx%dx%d spacing %.2fx%.2fx%.2f type %d min %.0f max %.0f mean %.3f\n", label, d[0], d[1],
         d[2], s[0], s[1], s[2], read_int(block, 4), lo, hi, sum / n);
}

static int write_middle_slice(const char* path, const unsigned char* block) {
  const int nx = read_int(block, 16), ny = read_int(block, 20), nz = read_int(block, 24);
  const short* v = (const short*)(block + 56) + (long)nx * ny * (nz / 2);
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fprintf(f, "P5\n%d %d\n255\n", nx, ny);
  for (long i = 0; i < (long)nx * ny; i++) fputc(v[i] <= 0 ? 0 : v[i] >= 1000 ? 255 : v[i] * 255 / 1000, f);
  fclose(f);
  return 1;
}

int main(int argc, char** argv) {
  const char* folder = argc > 1 ? argv[1] : ".";
  unsigned char* image = make_phantom();
  unsigned char* rotation = make_rotation(30.0);
  if (!image || !rotation) return 1;
  unsigned char* result = resliceImageWASM(image, rotation, "{\"interpolation\": 1}", 0);
  if (!result) {
    fprintf(stderr, "reslice failed\n");
    return 1;
  }
  summarize("input ", image);
  summarize("output", result);
  char path[1024];
  snprintf(path, sizeof path, "%s/input_slice.pgm", folder);
  write_middle_slice(path, image);
  snprintf(path, sizeof path, "%s/output_slice.pgm", folder);
  write_middle_slice(path, result);
  jsdel_array(image);
  jsdel_array(rotation);
  jsdel_array(result);
  print_memory();
  return 0;
}
