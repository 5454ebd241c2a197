#pragma once

#include <QAudioDevice>
#include <QList>
#include <QString>

#include <optional>

namespace velorin {

// The sound devices a user picks by name: the sound server's own name (a
// PulseAudio sink or source such as "alsa_output.pci-0000_00_1f.3.analog-stereo")
// or the description beside it ("Built-in Audio Analog Stereo").

enum class DeviceDirection { output, input };

struct DeviceEntry {
    QAudioDevice device;
    // The server's name and the description people read.
    QString name;
    QString description;
    bool isDefault = false;
};

QList<DeviceEntry> audioDevices(DeviceDirection direction);

struct DeviceChoice {
    std::optional<QAudioDevice> device;
    // Why none was found: "no sound output is named \"x\"; velorin-cli devices lists them".
    QString problem;
};

// The device whose name, or else whose description, is `nameOrDescription`;
// the default device for an empty text.
DeviceChoice chooseDevice(DeviceDirection direction, const QString& nameOrDescription);

} // namespace velorin
