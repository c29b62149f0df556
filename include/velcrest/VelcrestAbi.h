#pragma once
// The binary interface between Loader and velcrest, the host library of
// the HTML front end ("velcrest.dll", libvelcrest.so here). Loader looks up
// the two exports below at run time; the library is not part of Loader.
//
// The parameter object is a plain C structure whose first member points at
// a table of its operations, each taking the object first. Loader calls
// three of the first four: it releases the object once, after StartApp
// returned, and sets strings and numbers by index before that. Strings are
// UTF-16 and only read during the call.

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelcrestAppParams VelcrestAppParams;

typedef struct VelcrestAppParamsOperations {
  // Ends the object; the count of references left.
  uint32_t (*Release)(VelcrestAppParams* self);
  // 0 when taken.
  int32_t (*SetString)(VelcrestAppParams* self, int32_t index, const char16_t* text);
  // Not called by Loader.
  int32_t (*Unused)(VelcrestAppParams* self);
  // 0 when taken.
  int32_t (*SetNumber)(VelcrestAppParams* self, int32_t index, int32_t value);
} VelcrestAppParamsOperations;

struct VelcrestAppParams {
  const VelcrestAppParamsOperations* operations;
};

// A new parameter object, or null.
typedef VelcrestAppParams* (*VelcrestCreateAppParams)(void);
// Runs the HTML application the parameters describe and returns when it
// ends. Loader does not use the result.
typedef int32_t (*VelcrestStartApp)(VelcrestAppParams* params);

// The names of the exports.
#define VELCREST_CREATE_APP_PARAMS "CreateAppParams"
#define VELCREST_START_APP "StartApp"

#ifdef __cplusplus
}
#endif
