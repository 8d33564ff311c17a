// Korvan: the local matrix of a model frame from its scale, rotations and
// translation, for row vectors (a product applies its left factor first).
#include "KvModelReadModel.h"

int ReadModel_BuildFrameMatrix(const Vector3F* preRotate, const Vector3F* rotate, const Vector3F* postRotate,
                               const Vector3F* scale, const Vector3F* translate, const Vector3F* extraRotate,
                               Matrix4F* out, int rotateOrder) {
  Matrix4F matrix;
  Mat_MakeScaling(&matrix, scale->x, scale->y, scale->z);
  if (preRotate != nullptr) ReadModel_MultiplyRotation(&matrix, preRotate, rotateOrder, 0);
  ReadModel_MultiplyRotation(&matrix, rotate, rotateOrder, 0);
  if (postRotate != nullptr) ReadModel_MultiplyRotation(&matrix, postRotate, rotateOrder, 1);
  if (extraRotate != nullptr) ReadModel_MultiplyRotation(&matrix, extraRotate, 0, 0);
  Matrix4F translation, product;
  Mat_MakeTranslation(&translation, translate->x, translate->y, translate->z);
  Mat_MakeProduct(&product, &matrix, &translation);
  *out = product;
  return 0;
}
