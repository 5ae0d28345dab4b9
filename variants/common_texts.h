/* Texts every module carries. Plain preprocessor definitions, so the resource
   compiler and the C++ build read the same file. */
#ifndef SUND_COMMON_TEXTS_H
#define SUND_COMMON_TEXTS_H

/* Beside each text, its string resource ID (host/plugin_api.h). */
#define SUND_TEXT_OUT_OF_MEMORY /* IDS_OUT_OF_MEMORY */ \
  "Insufficient memory. Please close other programs to free system resources and try again."
#define SUND_TEXT_VENDOR "Kestrovale"    /* IDS_FILTER_VENDOR */
#define SUND_TEXT_COPYRIGHT "Kestrovale" /* IDS_FILTER_COPYRIGHT */

#endif
