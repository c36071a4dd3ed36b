#pragma once
// Vectors of unsigned 32-bit and 16-bit values and of booleans, with set-like helpers.

#include "RuxBasicContainers.h"

typedef RuxVector_RuxUint RuxUintVector;
typedef RuxVector_RuxUint16 RuxUint16Vector;
typedef RuxVector_RuxBool RuxBoolVector;

// Remove the first equal element; answer whether one was removed.
bool RuxUintVectorRemove(RuxUintVector* vector, RuxUint value);
bool RuxUint16VectorRemove(RuxUint16Vector* vector, RuxUint16 value);
// Append the value unless unique is set and it is present; false only when memory runs out.
bool RuxUintVectorAdd(RuxUintVector* vector, RuxUint value, bool unique);
bool RuxUint16VectorAdd(RuxUint16Vector* vector, RuxUint16 value, bool unique);
bool RuxUintVectorContains(const RuxUintVector* vector, RuxUint value);
