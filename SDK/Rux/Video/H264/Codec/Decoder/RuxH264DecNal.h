#pragma once
// The decoder's steps that NAL unit decoding, slice decoding and output share: finishing layer
// pictures and reading SEI NAL units. Called with the decoder mutex held; no lock of their own.

#include <string>

#include "RuxH264Decoder.h"
#include "RuxH264Sei.h"

// Completes the picture of `layer` and of every layer below it: deblocking and border extension
// (of every layer with completeAll, else of the top layer only; a partly decoded base layer stays
// unfiltered), the intra copy an upper layer predicts from (keepOutOfDpb), and storing reference
// pictures and base representations in their frame lists (not with keepOutOfDpb).
void RuxH264FinishLayers(RuxH264SQLyrData* layer, bool completeAll, bool keepOutOfDpb,
                         bool provisional);

// The reference picture of the current entry is complete: its row is free again and the entry
// leaves the list, later entries moving up so that the newest stays last.
void RuxH264DecReleaseCurrentRefEntry(RuxH264Decoder* decoder);

// Walks the messages of an SEI RBSP (bs at its start): keeps the scalability messages and
// rebuilds the DQ table from them, and learns the sender's codec version. 0; 47 for a payload type
// it does not handle; 49 for a payload that does not parse or runs past the RBSP; 58 for a codec
// version above 3. Messages before the failing one keep their effect.
uint32_t RuxDecodeSei(RuxH264Decoder* decoder, RuxBitstream* bs);
// The codec-version message: 0 and nothing changed for another identifier or a value without a
// colon; else the version before the colon (0x.. hexadecimal, 0.. octal) becomes the active
// one (0 meaning 2), or 58 above 3.
uint32_t RuxH264DecoderGetNabroCodecVersionNumberFromSei(
    RuxH264Decoder* decoder, const RuxH264SeiUserDataUnregistered* data);
// Text from a peer made fit for one log line: bytes outside printable ASCII, '|' and '\' as \xHH,
// at most `cap` bytes in all (an escape is never cut).
std::string RuxH264DecEscapeForLog(const uint8_t* text, size_t length, size_t cap);
