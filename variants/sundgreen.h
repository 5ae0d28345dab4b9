/* Variant SundGreen. Everything that sets this module apart
   from its siblings: file name, primary channel and texts. */
#ifndef SUND_VARIANT_H
#define SUND_VARIANT_H

#include "variants/common_texts.h"

#define SUND_MODULE_NAME "SundGreen"
#define SUND_FILE_NAME "SundGreen.vft"

/* Byte indices within a B, G, R pixel: the measured channel, then the two it
   must rise above. */
#define SUND_PRIMARY 1
#define SUND_OTHER_A 0
#define SUND_OTHER_B 2

#define SUND_TEXT_300 "Kestrovale Sundermark Green"
#define SUND_TEXT_310 "Sundermark Green"
#define SUND_TEXT_360 "Sundermark Green"

#endif
