// Dividing a bias field out of an image.
#include <iostream>

#include "imaging/kefBiasFieldAlgorithms.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

// Only the first three dimensions must match, because one field volume is applied to every frame
// and component. Spacings are not compared; the result takes those of the image.
template <class T>
std::unique_ptr<kefSimpleImage<float>> kefBiasFieldAlgorithms::biasFieldCorrection(
    const kefSimpleImage<T>* image, const kefSimpleImage<float>* bias) {
  const int* dims = image->getDimensions();
  const int* biasDims = bias->getDimensions();
  for (int i = 0; i < 3; i++)
    if (dims[i] != biasDims[i]) {
      std::cerr << "Can not perform bias field correction, dimensions do not match " << std::endl;
      return nullptr;
    }
  const int64_t volume = image->getVolumeSize();
  // The cast comes first so that frames times components is multiplied in 64 bits.
  const int64_t volumes = static_cast<int64_t>(dims[3]) * dims[4];
  if (!holdsVoxels(image, 5)) {
    std::cerr << "Can not perform bias field correction, image has no voxels" << std::endl;
    return nullptr;
  }
  // Three axes are enough here, since only the first volume of the field is read, while the image
  // is read across all five.
  if (!holdsVoxels(bias, 3)) {
    std::cerr << "Can not perform bias field correction, bias field has no voxels" << std::endl;
    return nullptr;
  }

  auto corrected = std::make_unique<kefSimpleImage<float>>("simpleimage");
  corrected->allocate(dims, image->getSpacing());
  float* out = corrected->getData();
  std::cout << "volsize = " << volume << " numcompframes=" << volumes << " dims=" << dims[0] << ","
            << dims[1] << "," << dims[2] << "," << dims[3] << std::endl;

  const T* in = image->getData();
  const float* b = bias->getData();
  for (int64_t v = 0; v < volume; v++) {
    const double field = b[v];
    // A NaN field value fails this test too, so its voxel becomes 0 in every frame.
    if (field > 0.0) {
      for (int64_t f = 0; f < volumes; f++) {
        // Volumes lie one after another: with 1000 voxels per volume, voxel 7 of frame 2 is
        // element 2007.
        const int64_t e = v + f * volume;
        // Worked in double and narrowed once at the end: a value of 300 under a field of 150
        // becomes 200.
        out[e] = static_cast<float>(static_cast<double>(in[e]) * 100.0 / field);
      }
    } else {
      for (int64_t f = 0; f < volumes; f++) out[v + f * volume] = 0.0f;
    }
  }
  std::cout << "Done computing bias field correction " << std::endl;
  return corrected;
}

// Each field is estimated on the output of the previous correction, so the order x, y, z matters.
// The threshold is a fraction of the intensity range, which each pass takes anew from its own
// input. A null from any step ends the chain with a null result.
template <class T>
std::unique_ptr<kefSimpleImage<float>> kefBiasFieldAlgorithms::computeTripleSliceBiasField(
    const kefSimpleImage<T>* image, float threshold) {
  std::unique_ptr<kefSimpleImage<float>> fx = computeSliceBiasField<T>(image, 0, threshold);
  if (!fx) return nullptr;
  std::unique_ptr<kefSimpleImage<float>> c1 = biasFieldCorrection<T>(image, fx.get());
  if (!c1) return nullptr;
  std::unique_ptr<kefSimpleImage<float>> fy = computeSliceBiasField<float>(c1.get(), 1, threshold);
  if (!fy) return nullptr;
  std::unique_ptr<kefSimpleImage<float>> c2 = biasFieldCorrection<float>(c1.get(), fy.get());
  if (!c2) return nullptr;
  std::unique_ptr<kefSimpleImage<float>> fz = computeSliceBiasField<float>(c2.get(), 2, threshold);
  if (!fz) return nullptr;
  std::unique_ptr<kefSimpleImage<float>> c3 = biasFieldCorrection<float>(c2.get(), fz.get());
  if (!c3) return nullptr;

  // The combined field is the input over its thrice-corrected first volume;
  // 100 at a NaN or infinite voxel, as in each pass.
  const T* in = image->getData();
  const float* corrected = c3->getData();
  // The z field is already applied in c3, so its one-volume buffer is reused for the combined
  // field and returned.
  float* out = fz->getData();
  const int64_t volume = image->getVolumeSize();
  // An input of 120 corrected to 80 gives 150, and dividing 120 by 150 / 100 gives 80 again.
  // Voxels whose corrected value is zero or negative have no usable ratio and also get 100.
  for (int64_t i = 0; i < volume; i++)
    out[i] = corrected[i] > 0.0f && kefImageDetail::isFiniteVoxel(in[i])
                 ? static_cast<float>(static_cast<double>(in[i]) * 100.0 /
                                      static_cast<double>(corrected[i]))
                 : 100.0f;
  return fz;
}

#define KEF_INSTANTIATE_CORRECTION(T)                                                        \
  template std::unique_ptr<kefSimpleImage<float>>                                           \
  kefBiasFieldAlgorithms::biasFieldCorrection<T>(const kefSimpleImage<T>*,                  \
                                                 const kefSimpleImage<float>*);             \
  template std::unique_ptr<kefSimpleImage<float>>                                           \
  kefBiasFieldAlgorithms::computeTripleSliceBiasField<T>(const kefSimpleImage<T>*, float);
// The template bodies are in this source file, so other units can link only to the voxel types
// instantiated here.
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_CORRECTION)
