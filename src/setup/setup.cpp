// The settings form and the onboarding flow live here.
