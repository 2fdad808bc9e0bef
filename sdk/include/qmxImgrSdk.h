/* qmxImgrSdk: the imager SDK's flat interface. Compiles as C and C++. */
#ifndef QMX_IMGR_SDK_H
#define QMX_IMGR_SDK_H

#include <stdint.h>

#if defined(QMX_SDK_BUILD)
#define QMX_API __attribute__((visibility("default")))
#else
#define QMX_API
#endif

#ifdef __cplusplus
#define QMX_EXTERN_C extern "C"
#else
#define QMX_EXTERN_C
#endif

/* Configuration records and enumerations. */
#include "qmxImgrSdkConfig.h"

#endif /* QMX_IMGR_SDK_H */
