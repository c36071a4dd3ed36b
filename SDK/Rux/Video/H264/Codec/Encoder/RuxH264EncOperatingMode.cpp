#include "RuxH264EncOperatingMode.h"

#include <algorithm>
#include <iterator>

#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264Status.h"
#include "RuxProcessor.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;
constexpr uint32_t kFailed = RUX_H264_STATUS_GeneralError;
constexpr uint32_t kLow = 0;
constexpr uint32_t kMedium = 1;
constexpr uint32_t kHigh = 2;

// One temporal layer of a coding profile: every RuxH264EncTLyrCfg value but deltaQp.
struct ProfileTLyr
{
    uint32_t intraSkipMode;
    uint32_t intraCodingMode;
    RuxH264MeSearchCfg search;  // method, accuracy, range x, y, early exit, non-square blocks,
                                // early skip, search static, coefficient-cost rule
    RuxH264HmeCfg hme;          // sparse level x, y, bottom range x, y, levels
    uint8_t refineInherited;
    uint8_t me4x4;
};

struct Profile
{
    uint32_t staticMarking;
    uint32_t entropyCodingMode[RUX_H264_MAX_SLYRS][RUX_H264_MAX_QLYRS];
    ProfileTLyr tLyr[RUX_H264_MAX_TLYRS];  // the same for every spatial layer
};

constexpr ProfileTLyr kFastLow = {2, 1, {2, 2, 16, 16, 0, 0, 1, 0, 0}, {2, 2, 4, 4, 2}, 1, 0};
constexpr ProfileTLyr kFastHigh = {3, 1, {2, 0, 1, 1, 0, 0, 1, 0, 1}, {2, 2, 4, 4, 2}, 0, 0};
constexpr ProfileTLyr kNormalLow = {0, 1, {2, 2, 16, 16, 0, 0, 1, 0, 0}, {2, 2, 4, 4, 2}, 1, 0};
constexpr ProfileTLyr kNormalT2 = {2, 1, {2, 2, 8, 8, 0, 0, 1, 0, 1}, {2, 2, 4, 4, 2}, 1, 0};
constexpr ProfileTLyr kNormalT3 = {2, 1, {2, 1, 8, 8, 0, 0, 1, 0, 1}, {2, 2, 4, 4, 2}, 1, 0};
constexpr ProfileTLyr kFullLow = {0, 0, {2, 2, 16, 16, 0, 0, 0, 0, 0}, {2, 2, 8, 8, 2}, 1, 1};
constexpr ProfileTLyr kFullHigh = {0, 0, {2, 2, 8, 8, 0, 0, 0, 0, 1}, {2, 2, 8, 8, 2}, 1, 1};

constexpr Profile kProfiles[RUX_H264_NUM_CODING_PROFILES] = {
    {0, {{0, 0}, {0, 0}, {0, 0}}, {kFastLow, kFastLow, kFastHigh, kFastHigh}},
    {1, {{0, 0}, {0, 0}, {0, 0}}, {kNormalLow, kNormalLow, kNormalT2, kNormalT3}},
    {1, {{0, 1}, {1, 1}, {1, 1}}, {kFullLow, kFullLow, kFullHigh, kFullHigh}},
    {1, {{0, 0}, {0, 0}, {0, 0}}, {kFullLow, kFullLow, kFullHigh, kFullHigh}},
};

// By complexity, then rate.
constexpr uint32_t kProfileOfMode[3][3] = {{1, 0, 0}, {2, 1, 1}, {2, 2, 2}};

// Graceful-degradation thresholds by temporal id: at a low rate, else the defaults.
struct GdThresholds
{
    uint32_t degrade[RUX_H264_MAX_TLYRS];
    uint32_t fastDegrade[RUX_H264_MAX_TLYRS];
    uint32_t upgrade[RUX_H264_MAX_TLYRS];
};
constexpr GdThresholds kLowRateGd = {{42, 42, 43, 44}, {45, 45, 47, 49}, {34, 34, 34, 34}};
constexpr GdThresholds kGd = {{37, 37, 39, 40}, {44, 44, 46, 48}, {30, 30, 30, 30}};

const char* const kLevelNames[] = {"Low", "Med", "High"};

bool LevelsValid(const RuxH264OperatingMode* mode)
{
    return mode && mode->complexity <= kHigh && mode->rate <= kHigh && mode->scalability <= kHigh;
}

// The values of one layer that the levels decide over the profile's.
struct LayerValues
{
    uint32_t tMode;
    uint32_t transform8x8;
    uint32_t entropyCodingMode;  // of quality layer 0
    uint32_t minQp;
    uint32_t maxQp;
};

LayerValues DeriveLayer(const RuxH264OperatingMode& m, uint32_t s, uint32_t n,
                        unsigned architecture)
{
    const bool lowRate = m.rate == kLow;
    LayerValues v{};
    v.tMode = RuxH264OperatingModeGetTMode(&m);
    if (architecture != 4 && architecture != 5)
        v.transform8x8 =
            (s + 1 == n && m.scalability != kLow) || (m.scalability != kHigh && lowRate);
    if (s == 0)
        v.entropyCodingMode = lowRate && m.complexity != kLow && m.scalability != kHigh;
    else
        v.entropyCodingMode = m.complexity == kHigh && m.scalability != kLow;
    static constexpr uint32_t kLowRateMaxQp[] = {44, 43, 42};
    v.minQp = lowRate ? 20 : 15;
    v.maxQp = lowRate ? kLowRateMaxQp[m.complexity] : 37;
    return v;
}

void SetLayer(RuxH264EncSLyrCfg* l, const RuxH264OperatingMode& m, const LayerValues& v)
{
    const bool lowRate = m.rate == kLow;
    l->sMode = RUX_H264_SMODE_OneToTwo;
    l->tMode = v.tMode;
    l->transform8x8 = v.transform8x8;
    RuxH264EncQLyrCfg& q = l->qLyr[0];
    q.entropyCodingMode = v.entropyCodingMode;
    // A refused range leaves the layer's own.
    RuxH264RcCfgSetQp(&q.rc, q.rc.initQp, v.minQp, v.maxQp);
    if (lowRate)
        RuxH264SubjectiveCfgConstruct(&q.subjective, 0, 0, 0);
    else
        RuxH264SubjectiveCfgConstruct(&q.subjective, 1, 100, 16);
    const bool lowRateHighComplexity = lowRate && m.complexity == kHigh;
    for (uint32_t t = 0; t < RUX_H264_MAX_TLYRS; ++t)
    {
        RuxH264MeSearchCfg& search = l->tLyr[t].me.search;
        search.searchStatic = lowRateHighComplexity;
        search.earlySkip = !lowRateHighComplexity;
        search.coeffCostRule = t >= 2 || (lowRate && m.scalability == kLow);
    }
}

void SetEncoderWide(RuxH264EncCfg* cfg, const RuxH264OperatingMode& m, uint32_t n)
{
    const bool lowRate = m.rate == kLow;
    cfg->spatialFilter = lowRate ? 2 : 1;
    cfg->ppsMode = !lowRate && n > 1 ? 1 : 2;
    if (lowRate)
    {
        cfg->backgroundRefresh.qpStep = 0;
        cfg->backgroundRefresh.enable = 0;
        RuxH264EncCfgSetPreprocessingBounds(cfg, 0, 255, 0, 115);
    }
    else
    {
        RuxH264BgRefreshCfgConstructDefault(&cfg->backgroundRefresh);
        RuxH264EncCfgClearPreprocessingBounds(cfg);
    }
    cfg->avcFilterIdc3 = lowRate && m.complexity == kHigh;
    const uint8_t step = lowRate ? 5 : 2;
    RuxH264EncImageProcessCfgSetSteps(&cfg->preprocessing, step, step);
    cfg->gd.lowestTemporalLevel = m.rate == kMedium ? 3 : 2;
    const GdThresholds& gd = lowRate ? kLowRateGd : kGd;
    std::copy(std::begin(gd.degrade), std::end(gd.degrade), cfg->gd.degradeQp);
    std::copy(std::begin(gd.fastDegrade), std::end(gd.fastDegrade), cfg->gd.fastDegradeQp);
    std::copy(std::begin(gd.upgrade), std::end(gd.upgrade), cfg->gd.upgradeQp);
    cfg->operatingMode = m;
}
}  // namespace

uint32_t RuxH264OperatingModeGetNumSLyrs(const RuxH264OperatingMode* mode)
{
    if (!LevelsValid(mode))
        return 0;
    // A low rate gives up the top spatial layer.
    if (mode->rate == kLow && mode->scalability != kLow)
        return mode->scalability;
    return mode->scalability + 1;
}

uint32_t RuxH264OperatingModeGetTMode(const RuxH264OperatingMode* mode)
{
    return mode->rate == kLow && mode->scalability == kLow ? 2 : 4;
}

uint32_t RuxH264OperatingModeGetProfile(const RuxH264OperatingMode* mode)
{
    return kProfileOfMode[std::min(mode->complexity, kHigh)][std::min(mode->rate, kHigh)];
}

void RuxH264EncSLyrCfgApplyProfile_(RuxH264EncSLyrCfg* slyr, uint32_t s, uint32_t p)
{
    const Profile& profile = kProfiles[p];
    for (uint32_t q = 0; q < slyr->numQLyr && q < RUX_H264_MAX_QLYRS; ++q)
        slyr->qLyr[q].entropyCodingMode = profile.entropyCodingMode[s][q];
    for (uint32_t t = 0; t < RUX_H264_MAX_TLYRS; ++t)
    {
        const ProfileTLyr& from = profile.tLyr[t];
        RuxH264EncTLyrCfg& to = slyr->tLyr[t];
        to.intraSkipMode = from.intraSkipMode;
        to.intraCodingMode = from.intraCodingMode;
        to.me.search = from.search;
        to.me.hme = from.hme;
        to.me.refineInherited = from.refineInherited;
        to.me.me4x4 = from.me4x4;
    }
    slyr->staticMarking = profile.staticMarking;
}

bool RuxH264EncCfgSetOperatingModeForArchitecture_(RuxH264EncCfg* cfg,
                                                   RuxH264EncSLyrCfg* const* sLyrCfgs,
                                                   const RuxH264OperatingMode* mode,
                                                   unsigned architecture)
{
    if (!cfg || !sLyrCfgs || !LevelsValid(mode))
        return false;
    const RuxH264OperatingMode m = *mode;
    const uint32_t n = RuxH264OperatingModeGetNumSLyrs(&m);
    for (uint32_t s = 0; s < n; ++s)
        if (!sLyrCfgs[s])
            return false;
    RUX_LOG(RUX_LOG_INFO, g_ruxH264EncoderSettingsLogCategory,
            "Changing the operating mode to : %s complexity %s rate %s scalability",
            kLevelNames[m.complexity], kLevelNames[m.rate], kLevelNames[m.scalability]);
    cfg->complexityLevel = RuxH264OperatingModeGetProfile(&m);
    for (uint32_t s = 0; s < n; ++s)
    {
        RuxH264EncSLyrCfgApplyProfile_(sLyrCfgs[s], s, cfg->complexityLevel);
        SetLayer(sLyrCfgs[s], m, DeriveLayer(m, s, n, architecture));
    }
    SetEncoderWide(cfg, m, n);
    return true;
}

bool RuxH264EncCfgSetOperatingMode(RuxH264EncCfg* cfg, RuxH264EncSLyrCfg* const* sLyrCfgs,
                                   const RuxH264OperatingMode* mode)
{
    return RuxH264EncCfgSetOperatingModeForArchitecture_(cfg, sLyrCfgs, mode,
                                                         RuxProcessorGetArchitecture());
}

bool RuxH264EncoderSetOperatingMode(RuxH264Encoder* x, const RuxH264OperatingMode* mode)
{
    const uint32_t n = RuxH264OperatingModeGetNumSLyrs(mode);
    if (!x || n == 0)
        return false;
    // At most three layers: value copies on the stack, so nothing here can run out of memory.
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncSLyrCfg layers[RUX_H264_MAX_SLYRS];
    for (RuxH264EncSLyrCfg& l : layers) RuxH264EncSLyrCfgConstructDefault(&l);
    {
        RuxMutexGuard guard(&x->lock);
        RuxH264EncCfgAssign(&cfg, &x->cfg);
        for (uint32_t s = 0; s < x->numSLyrs && s < RUX_H264_MAX_SLYRS; ++s)
            layers[s] = x->sLyrCfg[s];
    }
    RuxH264EncSLyrCfg* list[RUX_H264_MAX_SLYRS + 1] = {};
    for (uint32_t s = 0; s < n; ++s) list[s] = &layers[s];
    bool ok = RuxH264EncCfgSetOperatingMode(&cfg, list, mode);
    bool rebuilt = false;
    ok = ok && RuxH264EncoderSetEncCfgs(x, &cfg, list, &rebuilt) == kOk;
    if (ok && rebuilt)
        RUX_LOG(RUX_LOG_INFO, g_ruxH264EncoderStsLogCategory,
                "Intra frame generated due to new operating mode. OP = %1d %1d %1d",
                static_cast<int>(mode->complexity), static_cast<int>(mode->rate),
                static_cast<int>(mode->scalability));
    for (RuxH264EncSLyrCfg& l : layers) RuxH264EncSLyrCfgDestruct(&l);
    RuxH264EncCfgDestruct(&cfg);
    return ok;
}

uint32_t RuxH264EncoderSetComplexityLevel(RuxH264Encoder* x, uint32_t, uint32_t p,
                                          RuxAllocator* allocator)
{
    // Index 4 means no profile; a larger one would read past the table.
    if (!x || !allocator || p >= RUX_H264_NUM_CODING_PROFILES)
        return kFailed;
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncSLyrCfg* list[RUX_H264_MAX_SLYRS + 1] = {};
    const auto release = [&]
    {
        for (RuxH264EncSLyrCfg*& l : list)
        {
            if (l)
                RuxH264EncSLyrCfgDestruct(l);
            RuxDelete(allocator, l);
            l = nullptr;
        }
        RuxH264EncCfgDestruct(&cfg);
    };
    uint32_t n = 0;
    {
        // The layer records are copied under the lock as well: the picture entry writes them.
        RuxMutexGuard guard(&x->lock);
        RuxH264EncCfgAssign(&cfg, &x->cfg);
        if (cfg.complexityLevel == p)
        {
            release();
            return kOk;
        }
        n = std::min<uint32_t>(x->numSLyrs, RUX_H264_MAX_SLYRS);
        for (uint32_t s = 0; s < n; ++s)
        {
            list[s] = RuxNew<RuxH264EncSLyrCfg>(allocator);
            if (!list[s])
            {
                release();
                return kFailed;
            }
            RuxH264EncSLyrCfgConstructDefault(list[s]);
            RuxH264EncSLyrCfgCopy(list[s], &x->sLyrCfg[s]);
        }
    }
    for (uint32_t s = 0; s < n; ++s) RuxH264EncSLyrCfgApplyProfile_(list[s], s, p);
    cfg.complexityLevel = p;
    const uint32_t status = RuxH264EncoderSetEncCfgs(x, &cfg, list, nullptr);
    release();
    return status == kOk ? kOk : kFailed;
}

uint32_t RuxVideoQualityFromQp(uint32_t qp)
{
    if (qp <= 17)
        return 4;
    if (qp <= 22)
        return 3;
    return qp <= 32 ? 2 : 1;
}
