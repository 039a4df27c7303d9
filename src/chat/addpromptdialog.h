#pragma once

#include <QDialog>

class QLineEdit;

namespace QuickActionsUi {

// The "Add Custom Quick Action" dialog.
class AddPromptDialog final : public QDialog
{
public:
    explicit AddPromptDialog(QWidget *parent);

    QLineEdit *field() const { return m_field; }

private:
    QLineEdit *m_field;
};

} // namespace QuickActionsUi
