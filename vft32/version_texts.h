/* What Vft32.dll's version resource says about it (variants/version.rc). */
#ifndef SUND_VFT32_VERSION_TEXTS_H
#define SUND_VFT32_VERSION_TEXTS_H

#include "variants/common_texts.h"

#define SUND_FILE_NAME "Vft32.dll"
#define SUND_FILE_DESCRIPTION "Vft32 host library (stand-in for tests)"

#endif
