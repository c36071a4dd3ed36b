/*
 * Defines the numbers that codec code reports and the look-ups that turn them into text. Each list
 * macro takes another macro and applies it to every row: the enumerations here use the name and
 * value, while the tables in the source file use the text. Those tables are indexed by row
 * position, so a new row goes at the end with the next number. The two number ranges overlap, so a
 * code has to stay with its own look-up: 7 is InvalidQualityLayer in the first list and
 * MaxFrameNum in the second.
 */
#pragma once
// The codec status codes: one enumeration for every codec operation (0 = success) and a small one
// for the reasons the sequence parameter set reader refuses a set. Each enumeration and its texts
// come from one X-macro list, so a value and its text cannot drift apart. The texts are constant
// and process-wide; the look-ups allocate nothing and are safe from any thread.

#include "RuxTypes.h"

// X(name, value, text)
#define RUX_H264_STATUS_LIST(X)                                                                  \
    X(Success, 0, "Ok")                                                                          \
    X(InvalidValue, 1, "General invalid value")                                                  \
    X(GeneralError, 2, "General error")                                                          \
    X(MemoryAllocation, 3, "Memory allocation error")                                            \
    X(OutputBufferCallbackAllocation, 4, "OutputBufferCallback memory allocation error")         \
    X(InvalidCodec, 5, "Invalid codec")                                                          \
    X(InvalidSpatialLayer, 6, "Invalid spatial layer")                                           \
    X(InvalidQualityLayer, 7, "Invalid quality layer")                                           \
    X(InvalidTemporalLayer, 8, "Invalid temporal layer")                                         \
    X(InvalidSpatialQualityLayer, 9, "Invalid spatial+quality layer")                            \
    X(SpsNotAssigned, 10, "SPS not assigned yet")                                                \
    X(BufferTooSmall, 11, "Data buffer size too small")                                          \
    X(PpsBufferTooSmall, 12, "# of PPS data buffer is too small")                                \
    X(InvalidSize, 13, "Invalid size")                                                           \
    X(TemporalModeMismatch, 14, "Base and enhancement layer temporal modes do not match")        \
    X(MissingReferenceFrame, 15, "Missing a reference frame")                                    \
    X(NoReconstructionBuffer, 16,                                                                \
      "No more buffer available in the frame list for the reconstructed image")                  \
    X(SpsChanged, 17, "Sequence parameter set changed")                                          \
    X(NoInitialParameter, 18, "No initial parameter")                                            \
    X(MissingBaseLayer, 19, "Missing base layer")                                                \
    X(IncompleteNalUnit, 20, "Incomplete NAL unit")                                              \
    X(InvalidNalByte, 21, "Invalid NAL byte")                                                    \
    X(UnsupportedNalType, 22, "Unsupported NAL type")                                            \
    X(TooManyStartCodeEmulations, 23, "Too many start code emulations")                          \
    X(UnsupportedSliceType, 24, "Unsupported slice type")                                        \
    X(DuplicateSlice, 25, "Possible duplicate slice")                                            \
    X(InvalidSliceHeader, 26, "The slice header contains an invalid value")                      \
    X(InvalidSpsId, 27, "Invalid Sequence Parameter Set ID")                                     \
    X(InvalidPpsId, 28, "Invalid Picture Parameter Set ID")                                      \
    X(UnsupportedSps, 29, "Unsupported Sequence Parameter Set")                                  \
    X(UnsupportedPps, 30, "Unsupported Picture Parameter Set")                                   \
    X(UnsupportedMbMode, 31, "Unsupported macroblock mode")                                      \
    X(UnsupportedPrediction, 32, "Unsupported prediction type")                                  \
    X(InvalidBitstream, 33, "Invalid bitstream")                                                 \
    X(BitstreamTooLarge, 34, "Bitstream too large")                                              \
    X(InvalidQp, 35, "Invalid quantization parameter")                                           \
    X(IllegalDependency, 36, "Illegal dependency")                                               \
    X(InvalidTemporalMode, 37, "Invalid temporal layering mode")                                 \
    X(UnsupportedRateControl, 38, "Unsupported rate control method")                             \
    X(InvalidSearchAccuracy, 39, "Invalid search accuracy mode for motion estimation")           \
    X(InvalidSearchRange, 40, "Invalid search range for motion estimation")                      \
    X(InvalidHierarchicalMe, 41, "Invalid parameters for hierarchical motion estimation")        \
    X(UnsupportedSpatialScalability, 42, "Unsupported spatial scalability type")                 \
    X(CannotConceal, 43, "Cannot conceal")                                                       \
    X(CannotConcealIdr, 44, "Cannot conceal IDR")                                                \
    X(NoBaseImageSingleLoop, 45, "No base image for single loop")                                \
    X(InvalidIntraRefreshCycle, 46, "Invalid intra-refresh cycle")                               \
    X(UnsupportedSei, 47, "Unsupported supplemental enhancement information")                    \
    X(SeiNumTooLarge, 48, "SEI num too large")                                                   \
    X(InvalidSeiBitstream, 49, "Invalid bitstream for supplemental enhancement information")     \
    X(PrefixExtensionFlag, 50, "Prefix NAL unit extension flag not supported")                   \
    X(AllThreadsBusy, 51,                                                                        \
      "Decoder is currently using all of its available threads; need to wait until a thread is " \
      "available")                                                                               \
    X(UnsupportedResolution, 52, "Unsupported resolution")                                       \
    X(SpsChangeNotIdr, 53, "SPS can only change for IDR")                                        \
    X(MotionCompensationError, 54,                                                               \
      "Decoder Error at Motion compensation; likely to be bitstream error")                      \
    X(DecodedImageBufferReset, 55, "Decoded image buffer is reset (possibly due to an error)")   \
    X(NoDecodedImage, 56, "No decoded image to output from the decoder")                         \
    X(CannotConcealAnymore, 57, "Cannot conceal anymore")                                        \
    X(UnsupportedCodecVersion, 58, "Unsupported codec version")                                  \
    X(CannotConcealSimulcastEnhancement, 59,                                                     \
      "Cannot conceal the enhancement layer of simulcast stream")                                \
    X(UnknownError, 60, "Unknown error")                                                         \
    X(ResolutionMismatch, 61,                                                                    \
      "Resolution in configuration does not match the input picture resolution")

// The row X(InvalidSpsId, 27, ...) becomes RUX_H264_STATUS_InvalidSpsId = 27 here, and the same
// row supplies the text for 27. The enumeration is unscoped and has a fixed 32-bit type, so its
// values convert to the uint32_t that the look-up takes without a cast. Code 60 has a row of its
// own whose text equals the fallback, so the text alone cannot tell 60 from a number outside the
// list.
enum RUX_H264_STATUS : uint32_t
{
// The comma belongs to the helper because the list rows have no separator between them; the one
// left after the last row is allowed in an enumeration. The helper is undefined again afterwards
// so that it does not reach the files that include this header, whereas the list macro stays
// defined because the source file expands it too.
#define RUX_H264_STATUS_ENUMERATOR(name, value, text) RUX_H264_STATUS_##name = value,
    // The helper is looked up when the list is expanded on this line, not where the list is
    // defined, so it must still be defined here.
    RUX_H264_STATUS_LIST(RUX_H264_STATUS_ENUMERATOR)
#undef RUX_H264_STATUS_ENUMERATOR
};

// Rows run from 0 without gaps, as in the list above. A reason added after GeneralError would take
// 13, and the test that expects the fallback text for 13 would have to move with it. Every row but
// the last ends in a backslash that joins it to the next one, so a line comment placed inside the
// list would swallow all the rows after it. Success and GeneralError occur in both lists, but
// GeneralError is 2 in the first and 12 here.
#define RUX_H264_SPS_STATUS_LIST(X)                                               \
    X(Success, 0, "Ok")                                                           \
    X(InvalidId, 1, "Invalid SPS ID")                                             \
    X(ChromaFormat, 2, "Unsupported chroma format")                               \
    X(LumaBitDepth, 3, "Unsupported luma bit depth")                              \
    X(ChromaBitDepth, 4, "Unsupported chroma bit depth")                          \
    X(TransformBypass, 5, "Transform bypass not supported")                       \
    X(ScalingMatrix, 6, "Scaling matix not supported")                            \
    X(MaxFrameNum, 7, "Maximum frame num is too large")                           \
    X(FieldCoding, 8, "Field coding is not supported")                            \
    X(Profile, 9, "Unsupported profile")                                          \
    X(ExtendedSpatialScalability, 10, "Unsupported extended_spatial_scalability") \
    X(AdditionalExtension2, 11, "Unsupported additional_extension_2")             \
    X(GeneralError, 12, "General error")

// Both enumerations put their names into the same surrounding scope. The longer
// RUX_H264_SPS_STATUS_ prefix is what keeps the names found in both lists, Success and
// GeneralError, from colliding.
enum RuxH264SpsStatus : uint32_t
{
// A helper of its own is needed because the prefix is pasted in here; the list rows hold only the
// bare name.
#define RUX_H264_SPS_STATUS_ENUMERATOR(name, value, text) RUX_H264_SPS_STATUS_##name = value,
    RUX_H264_SPS_STATUS_LIST(RUX_H264_SPS_STATUS_ENUMERATOR)
#undef RUX_H264_SPS_STATUS_ENUMERATOR
};

// The text of a status; "Unknown error" for a code outside the list.
const char* RuxH264GetStatusString(uint32_t status);
// The text of a parameter set reader's reason, with the same fallback for codes from 13 up.
// Passing a general status here goes unnoticed when the number is small: 3 gives "Unsupported luma
// bit depth" and not "Memory allocation error". The result is never null and points to a constant
// string, so the caller must not free it.
const char* RuxH264GetSpsStatusString(uint32_t status);
