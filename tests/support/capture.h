#pragma once
// Capturing what the code under test writes on a standard stream, as Qt
// byte arrays.

#include "stream_capture.h"

#include <QByteArray>
#include <QList>

class Capture : public StreamCapture {
public:
    using StreamCapture::StreamCapture;

    QByteArray text() { return QByteArray::fromStdString(StreamCapture::text()); }

    // The captured text as lines, each of which must end with a line feed.
    QList<QByteArray> lines()
    {
        QByteArray all = text();
        if (all.isEmpty())
            return {};
        if (!all.endsWith('\n'))
            return {all + " <no line feed>"};
        all.chop(1);
        return all.split('\n');
    }
};
