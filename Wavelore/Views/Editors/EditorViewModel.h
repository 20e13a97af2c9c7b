#pragma once

#include <QObject>

namespace Wavelore {

// What the editors' models share: one change signal, and setters that store an equal value
// without emitting it.
class EditorViewModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();

protected:
    template <typename T> void assign(T& stored, const T& value)
    {
        if (stored == value) {
            return;
        }
        stored = value;
        Q_EMIT changed();
    }
};

} // namespace Wavelore
