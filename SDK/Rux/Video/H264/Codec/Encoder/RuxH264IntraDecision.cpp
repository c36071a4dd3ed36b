// The portable intra decisions and the lambda table.
#include "RuxH264IntraDecision.h"

#include <cstdlib>

#include "RuxH264IntraDecisionImpl.h"
#include "RuxH264MotionEstimation.h"

namespace
{
// Computes exact sums of absolute differences in plain C++ and plugs them into the shared decision
// templates. Each public decision function forwards its arguments unchanged to a template
// instantiated with PortableSad, so the choice of mode happens in that template and only the SAD
// arithmetic is supplied here. The lambda lookup stands apart: the decisions take lambda as an
// argument and do not call it.
template <uint32_t Width, uint32_t Height>
uint32_t SadOf(const uint8_t* source, uint32_t stride, const uint8_t* prediction)
{
    uint32_t sum = 0;
    // The two blocks are addressed differently: source rows lie stride bytes apart, while
    // prediction rows are packed Width bytes apart. The bytes promote to int before subtracting,
    // so 10 - 250 gives -240 and abs yields 240 without wrapping.
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x)
            sum +=
                static_cast<uint32_t>(std::abs(source[y * stride + x] - prediction[y * Width + x]));
    return sum;
}

// Passed as a template argument, so the member names and signatures have to stay in step with
// Sse2Sad, which the same templates also take.
struct PortableSad
{
    static uint32_t Block4(const uint8_t* s, uint32_t stride, const uint8_t* p)
    {
        return SadOf<4, 4>(s, stride, p);
    }
    static uint32_t Block8(const uint8_t* s, uint32_t stride, const uint8_t* p)
    {
        return SadOf<8, 8>(s, stride, p);
    }
    static uint32_t Block16(const uint8_t* s, uint32_t stride, const uint8_t* p)
    {
        return SadOf<16, 16>(s, stride, p);
    }
};
}  // namespace

uint32_t RuxH264IntraLambda(uint32_t qp)
{
    // A QP above 51 uses the entry for 51, which keeps the index inside the table's QP range; 60
    // reads the same weight as 51.
    return static_cast<uint32_t>(RuxMELambdaTable[qp < 51 ? qp : 51]);
}

uint32_t RuxIntra4x4Prediction(const uint8_t* source, uint32_t sourceStride,
                               const uint8_t* neighbours, uint32_t neighbourStride,
                               uint8_t availability, uint32_t lambda, uint32_t* cost, uint8_t* mode,
                               uint8_t* prediction, uint8_t mostProbableMode, uint16_t modeMask)
{
    return rux_h264_intra::Intra4x4<PortableSad>(source, sourceStride, neighbours, neighbourStride,
                                                 availability, lambda, cost, mode, prediction,
                                                 mostProbableMode, modeMask);
}

uint32_t RuxIntra16x16Prediction(const uint8_t* source, uint32_t sourceStride,
                                 const uint8_t* neighbours, uint32_t neighbourStride,
                                 uint8_t availability, uint32_t lambda, uint32_t* cost,
                                 uint8_t* mode, uint8_t* prediction, uint8_t modeMask)
{
    return rux_h264_intra::Intra16x16<PortableSad>(source, sourceStride, neighbours,
                                                   neighbourStride, availability, lambda, cost,
                                                   mode, prediction, modeMask);
}

uint32_t RuxIntraChromaPrediction(const uint8_t* sourceCb, const uint8_t* sourceCr,
                                  uint32_t sourceStride, const uint8_t* neighbourCb,
                                  const uint8_t* neighbourCr, uint32_t neighbourStride,
                                  uint8_t availability, uint32_t lambda, uint32_t* cost,
                                  uint8_t* mode, uint8_t* predictionCb, uint8_t* predictionCr)
{
    // Each stride serves both planes, so Cb and Cr must share one source stride and one neighbour
    // stride.
    return rux_h264_intra::IntraChroma<PortableSad>(sourceCb, sourceCr, sourceStride, neighbourCb,
                                                    neighbourCr, neighbourStride, availability,
                                                    lambda, cost, mode, predictionCb, predictionCr);
}
