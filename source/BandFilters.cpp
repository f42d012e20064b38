#include "BandFilters.h"

void SVFilter::setCoefficients (double, float, float, float, FilterType) noexcept {}

void SlopeFilter::setCoefficients (double, float, float, float, FilterType, FilterSlope) noexcept {}

void SlopeFilter::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();

    onePoleState = 0.0f;
}
