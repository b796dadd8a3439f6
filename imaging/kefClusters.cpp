// Cluster numbering of one volume and cluster-size filtering of a whole
// image. Clusters are grown from their first voxel in scan order with an
// explicit stack, or, where the two signs never meet, labelled in two
// sequential passes that give the same numbers. Labels are 32-bit while
// the clusters are found, so the count stays exact however many clusters a
// volume holds, and only the signed 16-bit label image that a caller asks
// for limits the labels that can be written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace {

constexpr int64_t kLargestShortLabel = 32767;

// A neighbour: its coordinate steps and the index change they make.
struct NeighbourStep {
  int dx, dy, dz;
  int64_t delta;
};

// dz outermost, dx innermost; a single slice keeps dz = 0. Offsets that
// leave a one-voxel-wide axis stay in the list: the bounds test drops them.
std::vector<NeighbourStep> neighbourSteps(int64_t X, int64_t Y, int Z, int oneConnected) {
  std::vector<NeighbourStep> steps;
  const int zReach = Z == 1 ? 0 : 1;
  for (int dz = -zReach; dz <= zReach; dz++)
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        const int away = std::abs(dx) + std::abs(dy) + std::abs(dz);
        if (away == 0 || (oneConnected >= 1 && away != 1)) continue;
        steps.push_back({dx, dy, dz, dx + dy * X + dz * X * Y});
      }
  return steps;
}

// The seed test |u| >= threshold: in single precision for float, in double
// otherwise (the threshold widened).
template <class T>
bool seedsCluster(T u, float threshold) {
  if constexpr (std::is_same_v<T, float>)
    return std::fabs(u) >= threshold;
  else
    return std::fabs(static_cast<double>(u)) >= static_cast<double>(threshold);
}

// The growth test w * sign >= threshold: in double for double images, in
// single precision for every other type.
template <class T>
bool joinsCluster(T w, float sign, float threshold) {
  if constexpr (std::is_same_v<T, double>)
    return w * static_cast<double>(sign) >= static_cast<double>(threshold);
  else
    return static_cast<float>(w) * sign >= threshold;
}

template <class T>
float signOf(T u) {
  if constexpr (std::is_signed_v<T> || std::is_floating_point_v<T>)
    return u < 0 ? -1.0f : 1.0f;
  else
    return 1.0f;
}

// What the growth needs to know of a voxel, one byte each, so that it never
// reads the voxel values again: whether it joins a positive cluster, joins
// a negative one or may seed a cluster, whether it has been reached, and
// whether it lies on the volume's border. A byte per voxel keeps the
// growth's random accesses in a quarter of the memory of the values.
enum VoxelState : uint8_t { kJoinsPositive = 1, kJoinsNegative = 2, kSeeds = 4, kReached = 8, kBorder = 16 };

template <class T>
uint8_t classify(T w, float threshold) {
  uint8_t state = seedsCluster(w, threshold) ? kSeeds : 0;
  if (joinsCluster(w, 1.0f, threshold)) state |= kJoinsPositive;
  if (joinsCluster(w, -1.0f, threshold)) state |= kJoinsNegative;
  return state;
}

// The common case in two sequential passes: when every voxel that may seed
// a cluster joins the clusters of exactly one sign, and no voxel joining
// one sign touches a voxel joining the other, the clusters are the
// connected components of each sign's voxels, numbered by their first
// voxel. Pass one links each voxel to its neighbours earlier in the scan
// (union-find over provisional labels, the root being the smallest, which
// the component's first voxel created); pass two numbers the roots in
// scan order. Returns -1, with labels and sizes to be rewritten, as soon as
// the volume is not of that kind.
template <class T>
int64_t labelSeparatedSigns(const T* volume, float threshold, int X, int Y, int Z,
                            const std::vector<NeighbourStep>& steps, int32_t* lab, std::vector<int64_t>& sizes) {
  const int64_t V = static_cast<int64_t>(X) * Y * Z;
  if (V >= INT32_MAX) return -1;
  std::vector<NeighbourStep> earlier;
  for (const NeighbourStep& d : steps)
    if (d.delta < 0) earlier.push_back(d);
  // The sign class of every provisional label, for the test that the
  // signs do not touch.
  std::vector<int32_t> parent(1, 0);
  std::vector<uint8_t> signOfLabel(1, 0);
  auto find = [&](int32_t l) {
    while (parent[l] != l) {
      parent[l] = parent[parent[l]];
      l = parent[l];
    }
    return l;
  };
  int64_t i = 0;
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++, i++) {
        const uint8_t s = classify(volume[i], threshold);
        const uint8_t joins = s & (kJoinsPositive | kJoinsNegative);
        if (joins == (kJoinsPositive | kJoinsNegative) || ((s & kSeeds) != 0) != (joins != 0)) return -1;
        if (joins == 0) {
          lab[i] = 0;
          continue;
        }
        const bool inside = x > 0 && x < X - 1 && y > 0 && y < Y - 1 && (Z == 1 || z > 0);
        int32_t root = 0;
        for (const NeighbourStep& d : earlier) {
          if (!inside) {
            const int nx = x + d.dx, ny = y + d.dy, nz = z + d.dz;
            if (nx < 0 || nx >= X || ny < 0 || ny >= Y || nz < 0) continue;
          }
          const int64_t n = i + d.delta;
          const int32_t l = lab[n];
          if (l == 0) continue;
          if (signOfLabel[l] != joins) return -1;  // the other sign touches
          const int32_t r = find(l);
          if (root == 0 || r == root) {
            root = r;
          } else if (r < root) {
            parent[root] = r;
            root = r;
          } else {
            parent[r] = root;
          }
        }
        if (root == 0) {
          root = static_cast<int32_t>(parent.size());
          parent.push_back(root);
          signOfLabel.push_back(joins);
        }
        lab[i] = root;
      }
  // Roots are created in scan order, so numbering them in order of their
  // provisional labels numbers the clusters by their first voxel.
  std::vector<int32_t> number(parent.size(), 0);
  int32_t clusters = 0;
  for (size_t l = 1; l < parent.size(); l++)
    number[l] = parent[l] == static_cast<int32_t>(l) ? ++clusters : number[find(static_cast<int32_t>(l))];
  sizes.assign(static_cast<size_t>(clusters) + 1, 0);
  for (int64_t k = 0; k < V; k++) {
    if (lab[k] == 0) continue;  // no count of background: one slot would serialize the loop
    const int32_t l = number[lab[k]];
    lab[k] = l;
    sizes[l]++;
  }
  return clusters;
}

// Grows every cluster of one volume. Every one of the V labels is written
// once, when its voxel is first reached: L > 0 on the voxels of cluster L,
// 0 elsewhere; sizes[L] receives the size of cluster L (sizes[0] = 0). A
// voxel reached by a cluster that it does not join, or passed by the scan
// without seeding one, is never looked at again. Returns the number of
// clusters.
//
// The stack holds voxel indices only: a voxel on the volume's border
// carries a state bit, and only for those are the coordinates recovered
// for the bounds test. Which neighbour is pushed first does not change any
// cluster (a cluster is the connected set of unreached voxels that join
// it), so the x neighbours go last and are grown first, along memory.
template <class T>
int64_t growClusters(const T* volume, int X, int Y, int Z, float threshold, int oneConnected,
                     int32_t* lab, std::vector<int64_t>& sizes) {
  std::vector<NeighbourStep> steps = neighbourSteps(X, Y, Z, oneConnected);
  std::stable_sort(steps.begin(), steps.end(), [](const NeighbourStep& a, const NeighbourStep& b) {
    return std::llabs(a.delta) > std::llabs(b.delta);
  });
  const int64_t separated = labelSeparatedSigns(volume, threshold, X, Y, Z, steps, lab, sizes);
  if (separated >= 0) return separated;
  sizes.assign(1, 0);

  const int64_t V = static_cast<int64_t>(X) * Y * Z;
  std::vector<uint8_t> state(static_cast<size_t>(V));
  uint8_t* st = state.data();
  {
    int64_t i = 0;
    for (int z = 0; z < Z; z++)
      for (int y = 0; y < Y; y++) {
        const bool borderRow = y == 0 || y == Y - 1 || (Z > 1 && (z == 0 || z == Z - 1));
        for (int x = 0; x < X; x++, i++) {
          const bool border = borderRow || x == 0 || x == X - 1;
          st[i] = static_cast<uint8_t>(classify(volume[i], threshold) | (border ? kBorder : 0));
        }
      }
  }
  // Indexed directly and grown by doubling: the push is the innermost step.
  std::vector<int64_t> stack(1024);
  size_t top = 0;
  auto push = [&](int64_t index) {
    if (top == stack.size()) stack.resize(2 * stack.size());
    stack[top++] = index;
  };
  const int64_t XY = static_cast<int64_t>(X) * Y;
  int64_t clusters = 0;
  for (int64_t i = 0; i < V; i++) {
    const uint8_t s = st[i];
    if (s & kReached) continue;
    st[i] = s | kReached;
    if (!(s & kSeeds)) {
      lab[i] = 0;
      continue;
    }
    if (clusters == INT32_MAX) throw std::length_error("more clusters than 32-bit labels can number");
    const int32_t label = static_cast<int32_t>(++clusters);
    const uint8_t joins = signOf(volume[i]) < 0 ? kJoinsNegative : kJoinsPositive;
    int64_t size = 1;
    lab[i] = label;
    push(i);
    auto visit = [&](int64_t n) {
      const uint8_t ns = st[n];
      if (ns & kReached) return;
      st[n] = ns | kReached;
      if (ns & joins) {
        lab[n] = label;
        push(n);
        size++;
      } else {
        lab[n] = 0;
      }
    };
    while (top > 0) {
      const int64_t e = stack[--top];
      if (!(st[e] & kBorder)) {
        for (const NeighbourStep& d : steps) visit(e + d.delta);
        continue;
      }
      const int ex = static_cast<int>(e % X), ey = static_cast<int>(e / X % Y), ez = static_cast<int>(e / XY);
      for (const NeighbourStep& d : steps) {
        const int nx = ex + d.dx, ny = ey + d.dy, nz = ez + d.dz;
        if (nx < 0 || nx >= X || ny < 0 || ny >= Y || nz < 0 || nz >= Z) continue;
        visit(e + d.delta);
      }
    }
    sizes.push_back(size);
  }
  return clusters;
}

// The numbering both entry points share: grows the clusters of the chosen
// volume into 32-bit labels (0 outside every cluster on return), fills
// sizes, prints the progress lines and, with minSize >= 1, renumbers the
// clusters that pass (labels of the others become 0). Returns what
// createClusterNumberImage returns; `kept` receives the number of labels in
// use afterwards.
template <class T>
int64_t numberClusters(const kefSimpleImage<T>* input, float threshold, int oneConnected, int minSize,
                       int frame, int component, std::unique_ptr<int32_t[]>& labels, std::vector<int64_t>& sizes,
                       int64_t& kept) {
  const int* d = input->getDimensions();
  const int64_t V = kefImageDetail::volumeSize(input);
  const int f = kefUtil::irange(frame, 0, d[3] - 1);
  const int c = kefUtil::irange(component, 0, d[4] - 1);
  const int64_t offset = (static_cast<int64_t>(c) * d[3] + f) * V;
  std::cout << "Number Dim=" << d[0] << "*" << d[1] << "*" << d[2] << "*1*1" << std::endl;

  // Left unset: the growth writes every label once.
  labels.reset(new int32_t[static_cast<size_t>(V)]);
  sizes.push_back(0);
  const int64_t clusters =
      V == 0 ? 0 : growClusters(input->getData() + offset, d[0], d[1], d[2], threshold, oneConnected, labels.get(), sizes);

  sizes[0] = 0;
  int64_t sum = 0, largest = 0;
  for (size_t l = 1; l < sizes.size(); l++) {
    sum += sizes[l];
    if (sizes[l] > largest) largest = sizes[l];
  }
  if (minSize < 1) {
    std::cout << "+ +  clustering at threshold " << threshold << " numvoxels that pass=" << sum
              << ", maxsize=" << largest << ", numclusters=" << clusters << std::endl;
    kept = clusters;
    return largest;
  }
  std::vector<int32_t> renumbered(sizes.size(), 0);
  int32_t next = 0;
  for (size_t l = 1; l < sizes.size(); l++)
    if (sizes[l] >= minSize) renumbered[l] = ++next;
  for (int64_t i = 0; i < V; i++)
    if (labels[i] > 0) labels[i] = renumbered[static_cast<size_t>(labels[i])];
  std::cout << "+ +  clustering at threshold " << threshold << " numclusters that pass=" << next
            << ", maxsize=" << largest << std::endl;
  kept = next;
  return next;
}

// True when the analysed volume can be read: every volume the dimensions
// promise is held. An image without frames or components has none.
template <class T>
bool holdsVolumes(const kefSimpleImage<T>* input) {
  return kefImageDetail::volumeSize(input) == 0 || kefImageDetail::elementCount(input) > 0;
}

}  // namespace

template <class T>
int64_t kefImageAlgorithms::createClusterNumberImage(const kefSimpleImage<T>* input, float threshold,
                                                     int oneConnected, int minSize, kefSimpleImage<short>* labels,
                                                     std::vector<int64_t>& sizes, int frame, int component) {
  if (!holdsVolumes(input)) {
    std::cerr << "Cannot number clusters: the image holds no volume to analyse" << std::endl;
    return -1;
  }
  const int* d = input->getDimensions();
  const int dims[5] = {d[0], d[1], d[2], 1, 1};
  labels->allocateIfDifferent(dims, input->getSpacing());
  short* out = labels->getData();
  std::unique_ptr<int32_t[]> numbers;
  int64_t kept = 0;
  const int64_t result = numberClusters(input, threshold, oneConnected, minSize, frame, component, numbers, sizes, kept);
  if (kept > kLargestShortLabel) {
    std::fill_n(out, labels->getLength(), short(0));
    std::cerr << "Cannot write " << kept << " cluster numbers into a 16-bit label image (at most "
              << kLargestShortLabel << ")" << std::endl;
    return -1;
  }
  const int64_t V = kefImageDetail::volumeSize(input);
  for (int64_t i = 0; i < V; i++) out[i] = static_cast<short>(numbers[i]);
  return result;
}

template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::clusterFilter(const kefSimpleImage<T>* input, int minSize,
                                                                     float threshold, int oneConnected, int frame,
                                                                     int component) {
  auto output = std::make_unique<kefSimpleImage<T>>("cluster_filtered_image");
  output->allocate(input->getDimensions(), input->getSpacing());
  T* out = output->getData();
  std::fill_n(out, output->getLength(), T(0));
  if (output->getLength() == 0 || !holdsVolumes(input)) return output;

  std::unique_ptr<int32_t[]> labels;
  std::vector<int64_t> sizes;
  int64_t kept = 0;
  const int64_t largest = numberClusters(input, threshold, oneConnected, 0, frame, component, labels, sizes, kept);
  const int64_t V = kefImageDetail::volumeSize(input);
  std::cout << "Clusters size=" << sizes.size() << std::endl;
  std::cout << "Returned " << largest << std::endl;
  std::cout << "Volsize " << V << " maxv=" << V << std::endl;

  // Which clusters pass, looked up once per voxel.
  std::vector<char> passes(sizes.size(), 0);
  for (size_t l = 1; l < sizes.size(); l++) passes[l] = sizes[l] >= minSize;
  const int64_t volumes = kefImageDetail::volumeCount(input);
  const T* in = input->getData();
  int64_t numpass = 0;
  for (int64_t i = 0; i < V; i++) {
    const int32_t l = labels[i];
    if (l <= 0 || !passes[static_cast<size_t>(l)]) continue;
    numpass++;
    for (int64_t v = 0; v < volumes; v++) out[i + v * V] = in[i + v * V];
  }
  std::cout << "+ +  cluster size masking biggest_cluster=" << largest << " threshold=" << minSize
            << " numpass=" << numpass << std::endl;
  std::cout << "returning\n";
  return output;
}

#define KEF_INSTANTIATE_CLUSTERS(T)                                                                            \
  template int64_t kefImageAlgorithms::createClusterNumberImage<T>(const kefSimpleImage<T>*, float, int, int, \
                                                                   kefSimpleImage<short>*, std::vector<int64_t>&, \
                                                                   int, int);                                 \
  template std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::clusterFilter<T>(const kefSimpleImage<T>*, int, \
                                                                                   float, int, int, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_CLUSTERS)
