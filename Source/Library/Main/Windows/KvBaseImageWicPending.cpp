// Korvan: placeholders for the platform (imaging component) image reader's start
// and end until that reader is built. Starting creates no factory, exactly as when
// the factory cannot be created: the reader then refuses every image.
// Remove this file when the reader lands.

int StartWicImageReader() { return 0; }
int EndWicImageReader() { return 0; }
