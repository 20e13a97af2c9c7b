#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace Tallyloom {

// Behind the key field: loads the stored key, stores each edit in the keyring (never in a
// setting), checks the key with the Gemini API and tells whether the key could only be kept
// for this session. Only the check of the latest text counts. Main thread only.
class GeminiAPIKeyPresenter : public QObject {
    Q_OBJECT
public:
    explicit GeminiAPIKeyPresenter(QObject* parent = nullptr);
    ~GeminiAPIKeyPresenter() override;

    // Reads the stored key (unless the user has typed meanwhile) and checks it.
    void load();
    // The text as the user typed it: stored at once, then checked (without its outer spaces).
    void setKey(const QString& key);

    const QString& key() const { return m_key; }
    bool isValid() const { return m_isValid; }
    bool isSessionOnly() const { return m_sessionOnly; }
    // A check is under way.
    bool isChecking() const { return m_checking; }

    // Writes of the key that have not reached the keyring yet finish even after the presenter
    // is gone; the queue they go through is shared with it.
    struct WriteQueue;

Q_SIGNALS:
    void keyLoaded(const QString& key);
    void isValidChanged(bool valid);
    void sessionOnlyChanged(bool sessionOnly);
    void checkFinished();

private:
    void check();
    void setIsValid(bool valid);
    void setSessionOnly(bool sessionOnly);
    void setChecking(bool checking);

    static QCoro::Task<> loadStored(QPointer<GeminiAPIKeyPresenter> self);
    static QCoro::Task<> runCheck(QPointer<GeminiAPIKeyPresenter> self, quint64 generation, QString key);
    static QCoro::Task<> drainWrites(std::shared_ptr<WriteQueue> queue, QPointer<GeminiAPIKeyPresenter> self);

    QString m_key;
    bool m_edited = false;
    bool m_isValid = false;
    bool m_sessionOnly = false;
    bool m_checking = false;
    quint64 m_checkGeneration = 0;
    std::shared_ptr<WriteQueue> m_writes;
};

} // namespace Tallyloom
