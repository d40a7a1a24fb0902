// For the analysis only: the storage behind the stream model of
// proof/model/expand/byte_stream.h.
#include "expand/byte_stream.h"

unsigned char streamModelBuffer[STREAM_MODEL_BUFFER + 1];
const unsigned char* streamModelNext;
