#include "RuxH264SvcEncoderPlugIn.h"

// First version: the record and its operations are declared; their bodies follow.
