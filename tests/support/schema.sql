-- A softphone folder as the applet finds it: the tables and columns it writes, shaped like the
-- softphone's own files, with a few seed rows. Each "-- file:" line starts one database.

-- file: Config.sqlite
CREATE TABLE Settings (
    Name TEXT PRIMARY KEY,
    Val
);
INSERT INTO Settings (Name, Val) VALUES
    ('BrowserURL', ''),
    ('ContactURL', ''),
    ('Theme', 'Default'),
    ('AP_ServerURL', ''),
    ('AP_RemoveManuallyConfiguredBLF', 0),
    ('AP_Username', ''),
    ('AP_Password', ''),
    ('WebSearchURL', ''),
    ('WebSearchEnabled', 0),
    ('WebSearchExternalBrowser', 0),
    ('ShowBrowserButton', 1),
    ('MaxLineButton', 2),
    ('Contact_EnableEdit', 1),
    ('DNDRemoteActivationCode', ''),
    ('DNDRemoteDeActivationCode', ''),
    ('PickupPrefix', ''),
    ('BargeinPrefix', ''),
    ('RingtoneFile', 'ring.wav');

CREATE TABLE Codec (
    Name TEXT PRIMARY KEY,
    Enabled INTEGER NOT NULL DEFAULT 0,
    Priority INTEGER NOT NULL DEFAULT 0
);
INSERT INTO Codec (Name, Enabled, Priority) VALUES
    ('PCMA', 1, 1),
    ('PCMU', 1, 2),
    ('G722', 0, 3),
    ('G729', 1, 4),
    ('opus', 0, 5),
    ('iLBC', 0, 6);

CREATE TABLE Tab (
    Name TEXT PRIMARY KEY,
    Enabled INTEGER NOT NULL DEFAULT 1
);
INSERT INTO Tab (Name, Enabled) VALUES ('Dialpad', 1), ('Contacts', 1), ('Browser', 1);

CREATE TABLE BLFPages (
    ID INTEGER PRIMARY KEY,
    Name TEXT,
    Enabled INTEGER
);
INSERT INTO BLFPages (ID, Name, Enabled) VALUES (1, 'Manual', 1);

CREATE TABLE BLF (
    ID INTEGER PRIMARY KEY,
    Label TEXT,
    Label2 TEXT,
    Ext TEXT,
    MonitorAccountId INTEGER,
    DialAccountId INTEGER,
    PickupEnabled INTEGER,
    SpyEnabled INTEGER,
    MonitorMode INTEGER,
    ShowExt INTEGER,
    ShowLabel INTEGER,
    ShowLabel2 INTEGER,
    GridPosX INTEGER,
    GridPosY INTEGER,
    GridBLFPageID INTEGER,
    DialMode INTEGER,
    DialEver INTEGER,
    ForcedStatus INTEGER,
    Source INTEGER,
    Color TEXT DEFAULT ''
);
INSERT INTO BLF (ID, Label, Label2, Ext, MonitorAccountId, DialAccountId, PickupEnabled,
                 SpyEnabled, MonitorMode, ShowExt, ShowLabel, ShowLabel2, GridPosX, GridPosY,
                 GridBLFPageID, DialMode, DialEver, ForcedStatus, Source)
    VALUES (1, 'Manual key', '', '999', -1, -1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1);

-- file: AddressBook.sqlite
CREATE TABLE Contact (
    ID INTEGER PRIMARY KEY,
    Name TEXT,
    SecondName TEXT,
    Company TEXT,
    PhoneNumber TEXT,
    Department TEXT,
    JobTitle TEXT,
    Flags TEXT,
    Notes TEXT,
    AdditionalLabel1 TEXT,
    AdditionalNumber1 TEXT,
    AdditionalLabel2 TEXT,
    AdditionalNumber2 TEXT,
    AdditionalLabel3 TEXT,
    AdditionalNumber3 TEXT,
    AdditionalLabel4 TEXT,
    AdditionalNumber4 TEXT,
    AdditionalLabel5 TEXT,
    AdditionalNumber5 TEXT,
    Favorite INTEGER DEFAULT 0
);
INSERT INTO Contact (ID, Name, PhoneNumber) VALUES (1, 'Old Contact', '0101234567');

-- file: Language.sqlite
CREATE TABLE Translate_Config (
    Term TEXT PRIMARY KEY,
    English TEXT,
    Dutch TEXT,
    German TEXT
);
INSERT INTO Translate_Config (Term, English, Dutch, German) VALUES
    ('Call', 'Call', 'Bellen', 'Anrufen'),
    ('Hangup', 'Hang up', 'Ophangen', 'Auflegen'),
    ('Contacts', 'Contacts', 'Contacten', 'Kontakte'),
    ('Settings', 'Settings', 'Instellingen', 'Einstellungen');
