/*
 * Takes one snapshot at construction of device free and used memory, the app's own memory use, the
 * current scene and the application state, and renders it as a dictionary under short fixed keys.
 */
#include <monitoring_monitors/ZUDMemItemModel.h>

#include <monitoring_services/ZUDDevice.h>
#include <monitoring_services/ZUDUtils.h>

ZUDMemItemModel::ZUDMemItemModel()
    : availableMemory(ZUDDevice::usageComparisonFree()),
      usedMemory(ZUDDevice::deviceUsedMemory()),
      appUsedMemory(ZUDDevice::appUsedMemory()),
      scene(ZUDUtils::currentScene()),
      appState(ZUDUtils::getApplicationState()) {}

// The values are those of the moment the model was built, not of this call; build a new model for
// fresh figures.
Value ZUDMemItemModel::modelToDictionary() const {
    return Value::dict({{Value("amem"), Value(availableMemory)},
                        {Value("wl_umem"), Value(usedMemory)},
                        {Value("wl_app_umem"), Value(appUsedMemory)},
                        {Value("w_url"), Value(scene)},
                        {Value("k_st"), Value(appState)}});
}
