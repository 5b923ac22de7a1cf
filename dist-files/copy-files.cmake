# Copies FROM into TO when FROM exists (it may hold nothing yet).
if(EXISTS "${FROM}")
  file(COPY "${FROM}/" DESTINATION "${TO}" USE_SOURCE_PERMISSIONS)
endif()
