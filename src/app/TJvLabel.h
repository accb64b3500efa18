#pragma once

#include <QLabel>
#include <QString>

// A label that opens its URL in the default web browser when clicked.
class TJvLabel : public QLabel {
    Q_OBJECT
public:
    explicit TJvLabel(QWidget* parent = nullptr);
    QString URL;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
