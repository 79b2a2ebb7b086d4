/* The smallest module libobs will open: a record for settings-path tests. */
#include <obs-module.h>

OBS_DECLARE_MODULE()

bool obs_module_load(void)
{
	return true;
}
