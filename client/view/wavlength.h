#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace numora::client {

// The playing time of a PCM WAV file, from its header; 0 when unknown.
inline int wavDurationMs(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = f.read(64);
    if (header.size() < 44 || !header.startsWith("RIFF"))
        return 0;
    const auto byteRate = qFromLittleEndian<quint32>(header.constData() + 28);
    if (byteRate == 0)
        return 0;
    return static_cast<int>((f.size() - 44) * 1000 / byteRate);
}

}  // namespace numora::client
