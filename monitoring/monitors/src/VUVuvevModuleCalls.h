#pragma once
// The facade's calls into the memory sampler and the launch measurement, in one place.

namespace vuvuvev_modules {

void startMemorySampling();
void switchMemorySampling(bool enable);
void switchLaunchMeasurement(bool enable);

}  // namespace vuvuvev_modules
