/* libswvek.so is assembled from the subsystem archives; it has no code of its own. */
typedef int swvek_empty_translation_unit;
