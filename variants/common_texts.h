/* Texts every module carries. Plain preprocessor definitions, so the resource
   compiler and the C++ build read the same file. */
#ifndef SUND_COMMON_TEXTS_H
#define SUND_COMMON_TEXTS_H

#define SUND_TEXT_2 \
  "Insufficient memory. Please close other programs to free system resources and try again."
#define SUND_TEXT_320 "Kestrovale"
#define SUND_TEXT_370 "Kestrovale"

#endif
