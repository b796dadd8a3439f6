// The callback through which a grid transformation, while it computes an
// optimization gradient, asks the optimization that drives it (a grid
// registration, a displacement-field fitter) for the cost of the image
// region around one control point. Implementers take it as a second base;
// the grid never owns or deletes the object it is given.
#ifndef KEF_GRID_TRANSFORMATION_OPTIMIZABLE_H
#define KEF_GRID_TRANSFORMATION_OPTIMIZABLE_H

class kefAbstractTransformation;

class kefGridTransformationOptimizable {
 public:
  // The cost when only the output voxels inside `bounds` (x0, x1, y0, y1,
  // z0, z1, inclusive, in the image whose geometry was given to the
  // gradient; the callee may clamp them in place) are recomputed through
  // `transformation` in its current state. `controlPoint` is the index of
  // the perturbed control point.
  virtual float computeValueFunctionPiece(kefAbstractTransformation* transformation, int* bounds,
                                          int controlPoint) = 0;

 protected:
  // Never deleted through this interface.
  ~kefGridTransformationOptimizable() = default;
};

#endif
