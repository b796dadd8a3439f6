// Writes the seed corpus of every fuzz target: small valid objects built by
// the library itself (plus the selector bytes the drivers read), and a few
// JSON texts. Usage: qv_fuzz_seeds OUTPUT_DIR; one folder per target.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fuzz/kefFuzzSimpleDataDriver.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Corpus = std::vector<Bytes>;

Bytes blockOf(kefDataObject& object) {
  unsigned char* block = object.serialize();
  Bytes bytes(block, block + object.getRawSize());
  kefMemoryManagement::release_memory(block, "seeds");
  return bytes;
}

template <class T>
void fill(kefSimpleData<T>& object) {
  for (int64_t i = 0; i < object.getLength(); i++)
    object.getData()[i] = kefConvert::rounded<T>(1.75 * static_cast<double>(i) - 3.0);
}

// A small vector, matrix or image of element type T, as its block.
template <class T>
Bytes simpleBlock(int shape) {
  if (shape == 0) {
    kefSimpleVector<T> v("seed");
    v.allocate(5);
    fill(v);
    return blockOf(v);
  }
  if (shape == 1) {
    kefSimpleMatrix<T> m("seed");
    m.allocate(2, 3);
    fill(m);
    return blockOf(m);
  }
  kefSimpleImage<T> image("seed");
  const int dims[5] = {3, 2, 2, 1, 1};
  const float spacing[5] = {1.0f, 1.5f, 2.0f, 1.0f, 1.0f};
  image.allocate(dims, spacing);
  fill(image);
  return blockOf(image);
}

Bytes prefixed(uint8_t selector, const Bytes& block) {
  Bytes bytes{selector};
  bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

Corpus simpleDataSeeds() {
  Corpus corpus;
  for (int shape = 0; shape < 3; shape++) {
    for (int t = 0; t < 8; t++) {
      const Bytes block = kefDataTypes::dispatch(kefFuzz::kTypeCodes[t], Bytes(), [&](auto tag) {
        return simpleBlock<typename decltype(tag)::type>(shape);
      });
      kefFuzz::SimpleDataChoice same;
      same.shape = shape;
      same.typeIndex = t;
      corpus.push_back(prefixed(same.encode(), block));
      kefFuzz::SimpleDataChoice other = same;
      other.typeIndex = (t + 3) % 8;
      other.copy = true;
      other.relink = t % 2 == 0;
      corpus.push_back(prefixed(other.encode(), block));
    }
    // The large-size mark in place of the data byte count.
    Bytes marked = simpleBlock<float>(shape);
    kefBlock::writeInt(marked.data(), 12, -4);
    kefFuzz::SimpleDataChoice c;
    c.shape = shape;
    c.typeIndex = 6;
    corpus.push_back(prefixed(c.encode(), marked));
  }
  return corpus;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Corpus jsonSeeds() {
  return {
      text("{}"),
      text("{\"interpolation\": 3, \"datatype\": \"float\", \"backgroundValue\": -1.50}"),
      text("{\"dimensions\": [64, 64, 32, -1, 1], \"spacing\": [1.5, 1.5, 2, 1, 1], "
           "\"bounds\": [0, 10, 0, 10, 0, 5]}"),
      text("{\"debug\": true, \"flag\": false, \"none\": null, \"s\": \"a\\\"b\\\\c\"}"),
      text("{\"outer\": {\"inner\": 2, \"list\": [1, [2, 3], {\"k\": 4}]}, \"after\": 1e3}"),
      text("{unquoted: value, key2: 0x1p3, \"empty\": []}"),
      text("[1, 2, 3]"),
      text("{\"open\": [1, 2"),
  };
}

// The seeds of every target, by the name of its folder.
const std::map<std::string, std::function<Corpus()>>& targets() {
  static const std::map<std::string, std::function<Corpus()>> all = {
      {"simpleData", simpleDataSeeds},
      {"jsonParameterList", jsonSeeds},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  mkdir(root.c_str(), 0755);
  for (const auto& [name, make] : targets()) {
    const std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    const Corpus corpus = make();
    for (size_t i = 0; i < corpus.size(); i++) {
      char file[32];
      std::snprintf(file, sizeof file, "/seed-%03zu", i);
      std::ofstream out(dir + file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(corpus[i].data()),
                static_cast<std::streamsize>(corpus[i].size()));
    }
    std::printf("%s: %zu seeds\n", name.c_str(), corpus.size());
  }
  return 0;
}
