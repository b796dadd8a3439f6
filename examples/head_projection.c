/* A host that uses only the library's exported functions: it builds a
   head-like phantom of short voxels in a block (soft tissue inside a bright
   shell, with two small bright spheres), projects it along y with
   projectImageWASM twice, as a maximum intensity projection and as a shaded
   surface projection, both with "lps" so the head stands upright, prints a
   summary of each picture, writes both as PGM pictures scaled to their own
   maximum and frees every block.

   Usage: head_projection [output-folder] */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "interface/quorvex.h"

enum { NX = 64, NY = 64, NZ = 64 };

static int32_t read_int(const unsigned char* p, int offset) {
  int32_t v;
  memcpy(&v, p + offset, 4);
  return v;
}
static void write_int(unsigned char* p, int offset, int32_t v) { memcpy(p + offset, &v, 4); }
static void write_float(unsigned char* p, int offset, float v) { memcpy(p + offset, &v, 4); }

/* Inside the ellipsoid of semi-axes (a, b, c) about the volume's centre. */
static int inside(double x, double y, double z, double a, double b, double c) {
  return (x * x) / (a * a) + (y * y) / (b * b) + (z * z) / (c * c) <= 1.0;
}
static int in_sphere(double x, double y, double z, double cx, double cy, double cz, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r;
}

/* Image block: 16-byte header, 40-byte geometry, then the voxels. z is the
   head's long axis, its top at the high slices. */
static unsigned char* make_head(void) {
  const int voxels = NX * NY * NZ;
  unsigned char* block = allocate_js_array(16 + 40 + 2 * voxels);
  if (!block) return NULL;
  const int32_t head[4] = {getImageMagicCode(), 4, 40, 2 * voxels};
  const int32_t dims[5] = {NX, NY, NZ, 1, 1};
  for (int i = 0; i < 4; i++) write_int(block, 4 * i, head[i]);
  for (int i = 0; i < 5; i++) write_int(block, 16 + 4 * i, dims[i]);
  for (int i = 0; i < 5; i++) write_float(block, 36 + 4 * i, 1.0f);
  short* v = (short*)(block + 56);
  for (int k = 0; k < NZ; k++)
    for (int j = 0; j < NY; j++)
      for (int i = 0; i < NX; i++) {
        const double x = i - 31.5, y = j - 31.5, z = k - 31.5;
        short value = 0;
        if (inside(x, y, z, 25, 28, 30)) value = 1000;            /* the shell */
        if (inside(x, y, z, 20, 23, 25)) value = 400;             /* soft tissue */
        if (in_sphere(x, y, z, -8, 0, 10, 4)) value = 1500;       /* two bright spots */
        if (in_sphere(x, y, z, 9, -6, -6, 3)) value = 1500;
        v[i + NX * (j + NY * k)] = value;
      }
  return block;
}

static double element(const unsigned char* block, long i) {
  const unsigned char* data = block + 56;
  if (read_int(block, 4) == 16) {
    float f;
    memcpy(&f, data + 4 * i, 4);
    return f;
  }
  short s;
  memcpy(&s, data + 2 * i, 2);
  return s;
}

static double picture_maximum(const unsigned char* block, long n) {
  double hi = element(block, 0);
  for (long i = 1; i < n; i++)
    if (element(block, i) > hi) hi = element(block, i);
  return hi;
}

static void summarize(const char* label, const unsigned char* block) {
  const int nx = read_int(block, 16), ny = read_int(block, 20);
  const long n = (long)nx * ny;
  double lo = element(block, 0), sum = 0;
  for (long i = 0; i < n; i++) {
    if (element(block, i) < lo) lo = element(block, i);
    sum += element(block, i);
  }
  printf("%s: dims %dx%d type %d min %.2f max %.2f mean %.2f\n", label, nx, ny, read_int(block, 4), lo,
         picture_maximum(block, n), sum / n);
}

/* The picture's first row is the view's first row: with "lps" the top of
   the head. */
static int write_picture(const char* path, const unsigned char* block) {
  const int nx = read_int(block, 16), ny = read_int(block, 20);
  const long n = (long)nx * ny;
  const double hi = picture_maximum(block, n);
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fprintf(f, "P5\n%d %d\n255\n", nx, ny);
  for (long i = 0; i < n; i++) {
    const double v = hi > 0 ? element(block, i) * 255.0 / hi : 0;
    fputc(v <= 0 ? 0 : v >= 255 ? 255 : (int)(v + 0.5), f);
  }
  fclose(f);
  return 1;
}

int main(int argc, char** argv) {
  const char* folder = argc > 1 ? argv[1] : ".";
  unsigned char* head = make_head();
  if (!head) return 1;
  unsigned char* mip = projectImageWASM(head, NULL, "{\"domip\": true, \"lps\": true}", 0);
  unsigned char* surface = projectImageWASM(head, NULL, "{\"lps\": true}", 0);
  if (!mip || !surface) {
    fprintf(stderr, "projection failed\n");
    return 1;
  }
  summarize("mip    ", mip);
  summarize("surface", surface);
  char path[1024];
  snprintf(path, sizeof path, "%s/head_mip.pgm", folder);
  if (!write_picture(path, mip)) return 1;
  snprintf(path, sizeof path, "%s/head_surface.pgm", folder);
  if (!write_picture(path, surface)) return 1;
  jsdel_array(head);
  jsdel_array(mip);
  jsdel_array(surface);
  print_memory();
  return 0;
}
