// The updater's texts as the player sees them. The build stores them in Windows-1251.
#pragma once

inline constexpr char kTextChecking[] = "Проверка текущей версии игры";
inline constexpr char kTextBackupFormat[] = "Создание резервной копии: %s";
inline constexpr char kTextInstallFormat[] = "Модификация: %s";
inline constexpr char kTextUnpacking[] = "Распаковка...";
inline constexpr char kTextFinished[] = "Установка завершена.";
inline constexpr char kTextRestoreFormat[] = "Восстановление из резервной копии: %s";
inline constexpr char kTextRestored[] = "Восстановление завершено.";

inline constexpr char kTextGameIntegrity[] = "Ошибка целостности игры.";
inline constexpr char kTextFileIntegrity[] = "Ошибка целостности файла.";
inline constexpr char kTextIncompatible[] = "Версия исправления не совместима с данной версией игры.";
inline constexpr char kCaptionError[] = "Ошибка";
inline constexpr char kCaptionWarning[] = "Предупреждение";

// The entry's texts, shown before the progress dialog opens.
inline constexpr char kCaptionGame[] = "Тарсения";
inline constexpr char kTextNotFound[] = "Игра \"Тарсения\" не найдена.";
// The version labels and the readme's name come from the package.
inline constexpr char kTextConfirmFormat[] =
    "ВНИМАНИЕ!\n\nПроизвести обнавление версии с %s до %s?\n____\n"
    "* список изменений будет доступен в файле %s";
