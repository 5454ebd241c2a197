/*
 * Asks Qt's QMediaDevices afresh on each call and keeps no list of its own in between.
 * chooseDevice() searches the list that audioDevices() builds and hands back either a device or a
 * sentence to show the user, not both.
 */
#include "playback/AudioDevices.h"

#include <QMediaDevices>

namespace velorin {

namespace {

const char* directionText(DeviceDirection direction)
{
    return direction == DeviceDirection::output ? "sound output" : "sound input";
}

} // namespace

QList<DeviceEntry> audioDevices(DeviceDirection direction)
{
    const QList<QAudioDevice> devices =
        direction == DeviceDirection::output ? QMediaDevices::audioOutputs() : QMediaDevices::audioInputs();
    QList<DeviceEntry> entries;
    for (const QAudioDevice& device : devices)
        entries.append({device, QString::fromUtf8(device.id()), device.description(), device.isDefault()});
    return entries;
}

DeviceChoice chooseDevice(DeviceDirection direction, const QString& nameOrDescription)
{
    if (nameOrDescription.isEmpty()) {
        const QAudioDevice device = direction == DeviceDirection::output ? QMediaDevices::defaultAudioOutput()
                                                                          : QMediaDevices::defaultAudioInput();
        // The default device is a null one when the system has none.
        if (device.isNull())
            // As playing without a device says it.
            return {std::nullopt, QStringLiteral("no sound server or %1 device is available")
                                      .arg(direction == DeviceDirection::output ? "output" : "input")};
        return {device, {}};
    }
    const QList<DeviceEntry> entries = audioDevices(direction);
    // Names are compared over the whole list before any description, so a device whose description
    // equals another's name cannot take its place. Of several devices with one description, the
    // first listed wins.
    for (const DeviceEntry& entry : entries)
        if (entry.name == nameOrDescription)
            return {entry.device, {}};
    for (const DeviceEntry& entry : entries)
        if (entry.description == nameOrDescription)
            return {entry.device, {}};
    return {std::nullopt, QStringLiteral("no %1 is named \"%2\"; velorin-cli devices lists them")
                              .arg(directionText(direction), nameOrDescription)};
}

} // namespace velorin
