<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>BootKIVWindow</name>
    <message>
        <source>Утилита обновления ПО регистратора, версия 1.0.</source>
        <translation>Recorder software update utility, version 1.0.</translation>
    </message>
    <message>
        <source>IP-адрес</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>IP-адрес регистратора.
Чтобы изменить число, выделите его (двойной щелчок) и наберите новое.
После третьей цифры курсор сам переходит к следующему числу и выделяет его.
Если после правки адрес неполон, поле возвращает последний полный адрес.
Каждый полный адрес сразу запоминается.</source>
        <translation>The recorder&apos;s IP address.
To change a number, select it (double-click) and type the new one.
After the third digit the cursor moves on to the next number and selects it.
If an edit leaves the address incomplete, the field brings back the last complete address.
Every complete address is remembered at once.</translation>
    </message>
    <message>
        <source>0.0.0.0</source>
        <translation>0.0.0.0</translation>
    </message>
    <message>
        <source>Считать по сети</source>
        <translation>Read over network</translation>
    </message>
    <message>
        <source>Стереть пр.</source>
        <translation>Erase fw.</translation>
    </message>
    <message>
        <source>Закрыть соед.</source>
        <translation>Close conn.</translation>
    </message>
    <message>
        <source>Перезагрузка регистратора</source>
        <translation>Restart recorder</translation>
    </message>
    <message>
        <source>Загрузить прошивку</source>
        <translation>Write firmware</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Процессор</source>
        <translation>Processor</translation>
    </message>
    <message>
        <source>Дата</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Дата записи</source>
        <translation>Written</translation>
    </message>
    <message>
        <source>Размер</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Программа</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>*.tfw-файл</source>
        <translation>*.tfw file</translation>
    </message>
    <message>
        <source>По этому адресу не ответил ни один регистратор.</source>
        <translation>No recorder answered at this address.</translation>
    </message>
    <message>
        <source>Регистратор не принял пароль.</source>
        <translation>The recorder did not accept the password.</translation>
    </message>
    <message>
        <source>%1 МБ/с</source>
        <translation>%1 MB/s</translation>
    </message>
    <message>
        <source>%1 кБ/с</source>
        <translation>%1 kB/s</translation>
    </message>
    <message>
        <source>%1 Б/с</source>
        <translation>%1 B/s</translation>
    </message>
    <message>
        <source>%1, осталось %2</source>
        <translation>%1, %2 left</translation>
    </message>
    <message>
        <source>Идёт запись прошивки</source>
        <translation>Firmware write in progress</translation>
    </message>
    <message>
        <source>Запись прошивки ещё идёт (%1 %). Закрыть окно и прервать запись?</source>
        <translation>The firmware write is still running (%1 %). Close the window and abort the write?</translation>
    </message>
    <message>
        <source>Запись прошивки ещё идёт (%1 %). Закрыть соединение и прервать запись?</source>
        <translation>The firmware write is still running (%1 %). Close the connection and abort the write?</translation>
    </message>
    <message>
        <source>без названия</source>
        <translation>no program name</translation>
    </message>
    <message>
        <source>Стереть прошивку</source>
        <translation>Erase firmware</translation>
    </message>
    <message>
        <source>Стереть слот %1 (%2, версия %3)?
Стёртую прошивку не вернуть.</source>
        <translation>Erase slot %1 (%2, version %3)?
An erased image cannot be brought back.</translation>
    </message>
    <message>
        <source>Список прошивок сменился, пока шёл вопрос: ничего не стёрто.</source>
        <translation>The firmware list changed while the question was open: nothing was erased.</translation>
    </message>
    <message>
        <source>Нет соединения с регистратором: прошивка не записана. Сначала подключитесь кнопкой «%1».</source>
        <translation>Not connected to a recorder: no firmware was written. Connect first with &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Версия ПО: </source>
        <translation>Software version: </translation>
    </message>
    <message>
        <source>Слот %1 (в bootkiv-cli: erase %1, boot %1)</source>
        <translation>Slot %1 (in bootkiv-cli: erase %1, boot %1)</translation>
    </message>
    <message>
        <source>Прошивка для другого процессора</source>
        <translation>Firmware for another processor</translation>
    </message>
    <message>
        <source>Файл %1 — прошивка для процессора %2, а в списке регистратора есть прошивки только для %3.
Всё равно записать её?</source>
        <translation>The file %1 is firmware for processor %2, and the recorder&apos;s list holds images for %3 only.
Write it all the same?</translation>
    </message>
    <message>
        <source>Список прошивок сменился, пока шёл вопрос: прошивка не записана.</source>
        <translation>The firmware list changed while the question was open: nothing was written.</translation>
    </message>
</context>
<context>
    <name>PswDialog</name>
    <message>
        <source>Введите пароль</source>
        <translation>Enter password</translation>
    </message>
    <message>
        <source>Ввод пароля регистратора</source>
        <translation>Recorder password</translation>
    </message>
    <message>
        <source>РЕЖИМ</source>
        <translation>MODE</translation>
    </message>
    <message>
        <source>ПУСК</source>
        <translation>RUN</translation>
    </message>
    <message>
        <source>ОК</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>ВВЕДИТЕ ПАРОЛЬ</source>
        <translation>ENTER PASSWORD</translation>
    </message>
</context>
</TS>
